// Kernel part of the portable platform layer, what its services share: the
// count of calls given a handle that is not one of ours, and the test control
// that ends every kernel failure asked for. The services themselves are files
// (kernel_files.cpp), heaps (kernel_heap.cpp), global memory
// (kernel_memory.cpp) and pointer checks (kernel_pointers.cpp); each looks a
// handle up in its registry before use, so a stale or stray handle is refused,
// never dereferenced.
#include <atomic>

#include "platform/portable/kernel_internal.h"
#include "platform/portable/testing.h"

namespace {

std::atomic<int64_t> gUnknownHandleUses{0};

} // namespace

void kernel::NoteUnknownHandle() { gUnknownHandleUses.fetch_add(1, std::memory_order_relaxed); }

int64_t UnknownHandleUses() { return gUnknownHandleUses.load(std::memory_order_relaxed); }

void ClearKernelFailureInjection()
{
    FailNthHeapAllocation(0);
    kernel::ClearGlobalMemoryFailures();
    RaiseFaultAtNthCall(0);
}
