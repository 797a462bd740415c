// Interrupts of quill-tif: SIGINT and SIGTERM natively; Ctrl-C, Ctrl-Break and
// the console closing on Windows. interrupt_native.cpp waits for the signals on
// a thread of its own (blocked everywhere else, so no file call is cut short);
// interrupt_windows.cpp takes them in a console control handler, which Windows
// runs on a thread of its own.
#pragma once

// The exit status of an interrupted run.
const int kExitInterrupted = 130;

// Starts catching interrupts; call before any other thread starts. With
// firstEndsRun false (the batch form), the first interrupt only sets
// Interrupted() and a second one ends the process at once; with true (the
// one-file form), the first does. Ending at once removes the temporaries of
// the outputs being written (AbandonOutputFiles) and exits kExitInterrupted.
// Broken pipes become write errors rather than signals.
void CatchInterrupts(bool firstEndsRun);

// True once an interrupt has come.
bool Interrupted();

// Whether a progress line is on standard error now, so that ending at once
// first ends that line.
void SetProgressLineShown(bool shown);

// For the two implementations: the first interrupt of the batch form, and
// ending at once.
void SetInterrupted();
[[noreturn]] void EndAtOnce();
