// Processor faults on request: the nth call from now of a GDI function, or of
// CreateFileA, SetFilePointer, ReadFile, HeapAlloc or HeapReAlloc, throws
// instead of running, once. HeapFree, CloseHandle and the cursor calls never
// fault.
#include "platform/portable/fault_point.h"

#include <atomic>

#include "platform/portable/testing.h"

namespace {
std::atomic<uint32_t> gFaultCountdown{0};
std::atomic<int64_t> gFaultableCalls{0};
std::atomic<int64_t> gFaultsRaised{0};
} // namespace

void FaultPoint()
{
    gFaultableCalls.fetch_add(1, std::memory_order_relaxed);
    uint32_t left = gFaultCountdown.load(std::memory_order_relaxed);
    while (left != 0 && !gFaultCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    if (left == 1) {
        gFaultsRaised.fetch_add(1, std::memory_order_relaxed);
        throw PortableProcessorFault();
    }
}

void RaiseFaultAtNthCall(uint32_t nth) { gFaultCountdown.store(nth, std::memory_order_relaxed); }
int64_t FaultableCallsMade() { return gFaultableCalls.load(std::memory_order_relaxed); }
int64_t FaultsRaised() { return gFaultsRaised.load(std::memory_order_relaxed); }
