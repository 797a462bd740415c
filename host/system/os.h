// What the command needs of the operating system's threads and terminal:
// worker threads and the number of processors for the batch form, the lock of
// the list of live output files, and whether standard error is a terminal and
// how wide it is. os_native.cpp and os_windows.cpp implement it.
#pragma once

// Runs work(arg) on `threads` threads at once and returns when every one of
// them has returned; on fewer when the system refuses more, and on the calling
// thread alone when it refuses all (work is meant to share one queue). While they run, tick(arg) is called on the
// calling thread about every intervalMs milliseconds, when tick is not null.
void RunOnThreads(unsigned threads, void (*work)(void *), void (*tick)(void *), void *arg, unsigned intervalMs);

// Processors this process may run on; at least 1.
unsigned ProcessorCount();

// True when standard error is an interactive terminal (a console on Windows),
// so that a line rewritten in place is seen as one line.
bool StderrIsTerminal();

// Columns of the terminal on standard error; 80 when it cannot be told.
unsigned StderrColumns();

// The lock of output_files.cpp's list of live files: a std::mutex natively, a
// slim reader/writer lock on Windows (whose toolchain's thread model has no
// std::mutex). Not recursive.
void LockOutputFiles();
void UnlockOutputFiles();
