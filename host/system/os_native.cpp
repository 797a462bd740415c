// Native build: std::thread workers (as many as the system lets start), a condition variable for the ticks, the
// processor count from the affinity mask, a std::mutex for the live files, the terminal from isatty and ioctl.
#include "host/system/os.h"

#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

void RunOnThreads(unsigned threads, void (*work)(void *), void (*tick)(void *), void *arg, unsigned intervalMs)
{
    if (threads == 0)
        threads = 1;
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = threads;
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        try {
            pool.emplace_back([&] {
                work(arg);
                std::lock_guard<std::mutex> lock(mutex);
                if (--running == 0)
                    finished.notify_one();
            });
        } catch (const std::system_error &) {
            // Workers share one queue, so whatever threads could be started
            // finish the work; with none at all, the calling thread does it.
            std::lock_guard<std::mutex> lock(mutex);
            running -= threads - i;
            break;
        }
    }
    if (pool.empty())
        work(arg);
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (running > 0) {
            if (!tick) {
                finished.wait(lock);
                continue;
            }
            if (!finished.wait_for(lock, std::chrono::milliseconds(intervalMs), [&] { return running == 0; })) {
                lock.unlock();
                tick(arg);
                lock.lock();
            }
        }
    }
    for (std::thread &t : pool)
        t.join();
}

unsigned ProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return (unsigned)CPU_COUNT(&set);
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

unsigned StderrColumns()
{
    struct winsize size = {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

namespace {

std::mutex outputFilesLock;

} // namespace

void LockOutputFiles() { outputFilesLock.lock(); }

void UnlockOutputFiles() { outputFilesLock.unlock(); }
