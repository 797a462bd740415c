// Windows build: workers by _beginthreadex (the toolchain's win32 thread model
// has no std::thread), waited for with a timeout so the ticks run between; the
// processor count from the affinity mask; an SRW lock for the live files; the
// terminal is a console.
#include "host/system/os.h"

#include <process.h>

#include <vector>

#include "platform/win32.h"

namespace {

struct ThreadStart {
    void (*work)(void *);
    void *arg;
};

unsigned __stdcall ThreadMain(void *p)
{
    const ThreadStart *start = static_cast<const ThreadStart *>(p);
    start->work(start->arg);
    return 0;
}

} // namespace

void RunOnThreads(unsigned threads, void (*work)(void *), void (*tick)(void *), void *arg, unsigned intervalMs)
{
    if (threads == 0)
        threads = 1;
    ThreadStart start = {work, arg};
    std::vector<HANDLE> handles;
    for (unsigned i = 0; i < threads; ++i) {
        uintptr_t h = _beginthreadex(nullptr, 0, &ThreadMain, &start, 0, nullptr);
        if (h == 0)
            break;
        handles.push_back(reinterpret_cast<HANDLE>(h));
    }
    // Workers share one queue, so whatever threads could be started finish
    // the work; with none at all, the calling thread does it.
    if (handles.empty())
        work(arg);
    for (HANDLE h : handles) {
        while (WaitForSingleObject(h, tick ? intervalMs : INFINITE) == WAIT_TIMEOUT)
            tick(arg);
        CloseHandle(h);
    }
}

unsigned ProcessorCount()
{
    DWORD_PTR process = 0, system = 0;
    unsigned n = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process != 0; process &= process - 1)
            ++n;
    if (n == 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        n = info.dwNumberOfProcessors;
    }
    return n > 0 ? n : 1;
}

bool StderrIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

unsigned StderrColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0)
            return (unsigned)columns;
    }
    return 80;
}

namespace {

SRWLOCK outputFilesLock = SRWLOCK_INIT;

} // namespace

void LockOutputFiles() { AcquireSRWLockExclusive(&outputFilesLock); }

void UnlockOutputFiles() { ReleaseSRWLockExclusive(&outputFilesLock); }
