// Private heaps of the portable layer over the C allocator: each block is its
// own malloc block (so the sanitizers see overruns and use after free),
// HeapReAlloc always moves, and every heap is thread-safe. Live blocks and
// bytes are counted for the tests.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/portable/fault_point.h"
#include "platform/portable/kernel_internal.h"
#include "platform/portable/testing.h"

using kernel::kMaxBlockSize;
using kernel::NoteUnknownHandle;

namespace {

std::atomic<int64_t> gLiveHeapBlocks{0};
std::atomic<int64_t> gLiveHeaps{0};
std::atomic<int64_t> gHeapAllocationsMade{0};
std::atomic<uint32_t> gFailHeapCountdown{0};
// Bytes requested by the blocks live on every heap, and the most there were
// since the last ResetPeakHeapBytes.
std::atomic<int64_t> gHeapBytesLive{0};
std::atomic<int64_t> gHeapBytesPeak{0};
// -1: blocks not asked to be zeroed stay as malloc gives them; else filled with this byte.
std::atomic<int> gHeapFillByte{-1};
// LimitHeapBlockBytes: heap blocks above this fail; 0 leaves kMaxBlockSize.
std::atomic<uint64_t> gHeapBlockLimit{0};

bool BlockTooLarge(SIZE_T bytes)
{
    const uint64_t limit = gHeapBlockLimit.load(std::memory_order_relaxed);
    return bytes > kMaxBlockSize || (limit != 0 && bytes > limit);
}

void NoteHeapBytes(int64_t delta)
{
    int64_t now = gHeapBytesLive.fetch_add(delta, std::memory_order_relaxed) + delta;
    int64_t peak = gHeapBytesPeak.load(std::memory_order_relaxed);
    while (now > peak && !gHeapBytesPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

// True when this attempt is the one FailNthHeapAllocation asked to fail.
bool HeapAttemptFails()
{
    uint32_t left = gFailHeapCountdown.load(std::memory_order_relaxed);
    while (left != 0) {
        if (gFailHeapCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            return left == 1;
        }
    }
    return false;
}

struct HeapRecord {
    std::mutex lock;
    std::unordered_map<void *, SIZE_T> blocks; // data pointer -> requested size
    SIZE_T maximumSize;                        // 0: growable
    SIZE_T bytesInUse;
};

std::shared_mutex gHeapsLock; // shared for use, exclusive for create/destroy
std::unordered_set<HeapRecord *> gHeaps;

HeapRecord *FindHeap(HANDLE heap)
{
    auto it = gHeaps.find(static_cast<HeapRecord *>(heap));
    return it == gHeaps.end() ? nullptr : *it;
}

bool FitsHeap(const HeapRecord *h, SIZE_T inUse, SIZE_T bytes)
{
    if (bytes > kMaxBlockSize) {
        return false;
    }
    return h->maximumSize == 0 || (inUse <= h->maximumSize && bytes <= h->maximumSize - inUse);
}

} // namespace

// ---- test controls ----

void SetHeapFillByte(int fill) { gHeapFillByte.store(fill < 0 || fill > 255 ? -1 : fill); }
void LimitHeapBlockBytes(uint64_t bytes) { gHeapBlockLimit.store(bytes, std::memory_order_relaxed); }
void FailNthHeapAllocation(uint32_t nth) { gFailHeapCountdown.store(nth, std::memory_order_relaxed); }

int64_t LiveHeapBlocks() { return gLiveHeapBlocks.load(std::memory_order_relaxed); }
int64_t LiveHeaps() { return gLiveHeaps.load(std::memory_order_relaxed); }
int64_t HeapAllocationsMade() { return gHeapAllocationsMade.load(std::memory_order_relaxed); }
int64_t PeakHeapBytes() { return gHeapBytesPeak.load(std::memory_order_relaxed); }
void ResetPeakHeapBytes() { gHeapBytesPeak.store(gHeapBytesLive.load(std::memory_order_relaxed), std::memory_order_relaxed); }

int64_t LiveHeapBlocksIn(HANDLE heap)
{
    std::shared_lock<std::shared_mutex> registry(gHeapsLock);
    HeapRecord *h = FindHeap(heap);
    if (h == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(h->lock);
    return static_cast<int64_t>(h->blocks.size());
}


HANDLE WINAPI HeapCreate(DWORD, SIZE_T initialSize, SIZE_T maximumSize)
{
    if (maximumSize != 0 && initialSize > maximumSize) {
        return nullptr;
    }
    HeapRecord *h = new (std::nothrow) HeapRecord;
    if (h == nullptr) {
        return nullptr;
    }
    h->maximumSize = maximumSize;
    h->bytesInUse = 0;
    try {
        std::unique_lock<std::shared_mutex> registry(gHeapsLock);
        gHeaps.insert(h);
    } catch (...) {
        delete h;
        return nullptr;
    }
    gLiveHeaps.fetch_add(1, std::memory_order_relaxed);
    return h;
}

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    FaultPoint();
    std::shared_lock<std::shared_mutex> registry(gHeapsLock);
    HeapRecord *h = FindHeap(heap);
    if (h == nullptr) {
        NoteUnknownHandle();
        return nullptr;
    }
    if (HeapAttemptFails() || BlockTooLarge(bytes)) {
        return nullptr;
    }
    // malloc(0) may give null; a zero-byte block is still a distinct block.
    void *p = malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) {
        return nullptr;
    }
    // Without HEAP_ZERO_MEMORY the bytes stay as malloc left them, so that
    // memory checkers see any that the filter reads before writing.
    if (flags & HEAP_ZERO_MEMORY)
        memset(p, 0, bytes);
    else if (gHeapFillByte.load() >= 0)
        memset(p, gHeapFillByte.load(), bytes);
    {
        std::lock_guard<std::mutex> guard(h->lock);
        bool stored = false;
        if (FitsHeap(h, h->bytesInUse, bytes)) {
            try {
                h->blocks.emplace(p, bytes);
                h->bytesInUse += bytes;
                stored = true;
            } catch (...) {
            }
        }
        if (!stored) {
            free(p);
            return nullptr;
        }
    }
    NoteHeapBytes(static_cast<int64_t>(bytes));
    gLiveHeapBlocks.fetch_add(1, std::memory_order_relaxed);
    gHeapAllocationsMade.fetch_add(1, std::memory_order_relaxed);
    return p;
}

// Always moves the block (a fresh allocation, a copy, then the old one
// freed), so that a caller holding on to the old address is caught by the
// sanitizers, and a failure leaves the old block untouched.
LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID mem, SIZE_T bytes)
{
    FaultPoint();
    std::shared_lock<std::shared_mutex> registry(gHeapsLock);
    HeapRecord *h = FindHeap(heap);
    if (h == nullptr) {
        NoteUnknownHandle();
        return nullptr;
    }
    SIZE_T oldSize;
    {
        std::lock_guard<std::mutex> guard(h->lock);
        auto it = h->blocks.find(mem);
        if (it == h->blocks.end()) {
            NoteUnknownHandle();
            return nullptr;
        }
        oldSize = it->second;
    }
    if (HeapAttemptFails() || BlockTooLarge(bytes)) {
        return nullptr;
    }
    unsigned char *p = static_cast<unsigned char *>(malloc(bytes == 0 ? 1 : bytes));
    if (p == nullptr) {
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(h->lock);
        auto it = h->blocks.find(mem);
        bool stored = false;
        // The old block may have been freed by another thread meanwhile.
        if (it != h->blocks.end() && FitsHeap(h, h->bytesInUse - oldSize, bytes)) {
            try {
                h->blocks.emplace(p, bytes);
                stored = true;
            } catch (...) {
            }
        }
        if (!stored) {
            free(p);
            return nullptr;
        }
        SIZE_T keep = oldSize < bytes ? oldSize : bytes;
        memcpy(p, mem, keep);
        if (flags & HEAP_ZERO_MEMORY)
            memset(p + keep, 0, bytes - keep);
        else if (gHeapFillByte.load() >= 0)
            memset(p + keep, gHeapFillByte.load(), bytes - keep);
        h->blocks.erase(mem);
        h->bytesInUse = h->bytesInUse - oldSize + bytes;
    }
    free(mem);
    NoteHeapBytes(static_cast<int64_t>(bytes) - static_cast<int64_t>(oldSize));
    gHeapAllocationsMade.fetch_add(1, std::memory_order_relaxed);
    return p;
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD, LPVOID mem)
{
    std::shared_lock<std::shared_mutex> registry(gHeapsLock);
    HeapRecord *h = FindHeap(heap);
    if (h == nullptr) {
        NoteUnknownHandle();
        return FALSE;
    }
    if (mem == nullptr) {
        return TRUE;
    }
    SIZE_T size;
    {
        std::lock_guard<std::mutex> guard(h->lock);
        auto it = h->blocks.find(mem);
        if (it == h->blocks.end()) {
            NoteUnknownHandle(); // a double free or a block of another heap
            return FALSE;
        }
        size = it->second;
        h->bytesInUse -= size;
        h->blocks.erase(it);
    }
    free(mem);
    NoteHeapBytes(-static_cast<int64_t>(size));
    gLiveHeapBlocks.fetch_sub(1, std::memory_order_relaxed);
    return TRUE;
}

BOOL WINAPI HeapDestroy(HANDLE heap)
{
    HeapRecord *h;
    {
        std::unique_lock<std::shared_mutex> registry(gHeapsLock);
        auto it = gHeaps.find(static_cast<HeapRecord *>(heap));
        if (it == gHeaps.end()) {
            NoteUnknownHandle();
            return FALSE;
        }
        h = *it;
        gHeaps.erase(it);
    }
    for (auto &block : h->blocks) {
        free(block.first);
    }
    gLiveHeapBlocks.fetch_sub(static_cast<int64_t>(h->blocks.size()), std::memory_order_relaxed);
    NoteHeapBytes(-static_cast<int64_t>(h->bytesInUse));
    delete h;
    gLiveHeaps.fetch_sub(1, std::memory_order_relaxed);
    return TRUE;
}
