// What the kernel services of the portable layer share: the largest block a
// heap or global allocation grants, the count of calls given a handle that is
// not one of ours, and the clearing of the global-memory failures.
// Only platform/portable/kernel*.cpp include this header.
#pragma once

#include "platform/portable/win32_api.h"

namespace kernel {

// Larger requests fail as a real heap would rather than exhaust the machine.
constexpr SIZE_T kMaxBlockSize = SIZE_T(1) << 30;

// A call was given a stale, foreign or double-freed handle (UnknownHandleUses).
void NoteUnknownHandle();

// Ends FailNextGlobalAlloc and FailNextGlobalLock (ClearKernelFailureInjection).
void ClearGlobalMemoryFailures();

} // namespace kernel
