// Native build: SIGINT and SIGTERM are blocked in every thread and taken by
// sigwait on a thread of their own, so that what an interrupt does runs as
// ordinary code (it may take locks and remove files). SIGPIPE and SIGXFSZ are
// ignored: a closed pipe on standard output, or a file grown past the size
// limit (ulimit -f), is a write error like any other (EPIPE, EFBIG), and the
// outputs are undone as for one.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "host/outputs/interrupt.h"

namespace {

void WaitForInterrupts(sigset_t set, bool firstEndsRun)
{
    for (unsigned count = 0;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        if (++count == 1 && !firstEndsRun) {
            SetInterrupted();
            continue;
        }
        EndAtOnce();
    }
}

} // namespace

void CatchInterrupts(bool firstEndsRun)
{
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    try {
        std::thread(WaitForInterrupts, set, firstEndsRun).detach();
    } catch (const std::system_error &) {
        // No thread to take them: interrupts keep their default action.
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
}
