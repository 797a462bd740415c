// What the batch form needs of the operating system beyond the filter: worker
// threads, the number of processors, and whether standard error is a terminal
// and how wide it is. batch_os_native.cpp and batch_os_windows.cpp implement it.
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
