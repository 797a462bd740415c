// The processor-fault test control of the portable layer (RaiseFaultAtNthCall
// in testing.h): the calls that may fault ask FaultPoint first, before they
// take any lock or touch anything.
#pragma once

// Thrown in place of a processor fault; the native exception guard catches it
// as the structured handler of the Windows build catches an access violation.
struct PortableProcessorFault {};

// Counts the call, and throws PortableProcessorFault when it is the one asked for.
void FaultPoint();
