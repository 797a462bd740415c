// Movable global memory of the portable layer: every block, fixed or movable,
// is reached through its handle and GlobalLock, and a zero-byte block cannot
// be locked.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/portable/kernel_internal.h"
#include "platform/portable/testing.h"

using kernel::kMaxBlockSize;
using kernel::NoteUnknownHandle;

namespace {

std::atomic<int64_t> gLiveGlobalBlocks{0};
std::atomic<bool> gFailNextGlobalAlloc{false};
std::atomic<bool> gFailNextGlobalLock{false};

struct GlobalRecord {
    unsigned char *data;
    SIZE_T size;
    uint32_t lockCount;
};

std::mutex gGlobalsLock;
std::unordered_set<GlobalRecord *> gGlobals;
} // namespace

void FailNextGlobalAlloc() { gFailNextGlobalAlloc.store(true, std::memory_order_relaxed); }
void FailNextGlobalLock() { gFailNextGlobalLock.store(true, std::memory_order_relaxed); }
int64_t LiveGlobalBlocks() { return gLiveGlobalBlocks.load(std::memory_order_relaxed); }

void kernel::ClearGlobalMemoryFailures()
{
    gFailNextGlobalAlloc.store(false, std::memory_order_relaxed);
    gFailNextGlobalLock.store(false, std::memory_order_relaxed);
}

// Every block, fixed or movable, is reached through a handle and GlobalLock.
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes)
{
    if (gFailNextGlobalAlloc.exchange(false, std::memory_order_relaxed) || bytes > kMaxBlockSize) {
        return nullptr;
    }
    GlobalRecord *g = new (std::nothrow) GlobalRecord;
    if (g == nullptr) {
        return nullptr;
    }
    g->data = static_cast<unsigned char *>(malloc(bytes == 0 ? 1 : bytes));
    if (g->data == nullptr) {
        delete g;
        return nullptr;
    }
    if (flags & GMEM_ZEROINIT)
        memset(g->data, 0, bytes);
    g->size = bytes;
    g->lockCount = 0;
    try {
        std::lock_guard<std::mutex> guard(gGlobalsLock);
        gGlobals.insert(g);
    } catch (...) {
        free(g->data);
        delete g;
        return nullptr;
    }
    gLiveGlobalBlocks.fetch_add(1, std::memory_order_relaxed);
    return g;
}

LPVOID WINAPI GlobalLock(HGLOBAL mem)
{
    std::lock_guard<std::mutex> guard(gGlobalsLock);
    auto it = gGlobals.find(static_cast<GlobalRecord *>(mem));
    if (it == gGlobals.end()) {
        NoteUnknownHandle();
        return nullptr;
    }
    if (gFailNextGlobalLock.exchange(false, std::memory_order_relaxed)) {
        return nullptr;
    }
    GlobalRecord *g = *it;
    // A zero-byte movable block is a discarded one: it has no data to lock.
    if (g->size == 0 || g->lockCount == UINT32_MAX) {
        return nullptr;
    }
    ++g->lockCount;
    return g->data;
}

// Nonzero while the block is still locked after this call.
BOOL WINAPI GlobalUnlock(HGLOBAL mem)
{
    std::lock_guard<std::mutex> guard(gGlobalsLock);
    auto it = gGlobals.find(static_cast<GlobalRecord *>(mem));
    if (it == gGlobals.end()) {
        NoteUnknownHandle();
        return FALSE;
    }
    GlobalRecord *g = *it;
    if (g->lockCount == 0) {
        return FALSE;
    }
    --g->lockCount;
    return g->lockCount != 0 ? TRUE : FALSE;
}

// Null on success, the handle when it is not one of ours.
HGLOBAL WINAPI GlobalFree(HGLOBAL mem)
{
    if (mem == nullptr) {
        return nullptr;
    }
    GlobalRecord *g;
    {
        std::lock_guard<std::mutex> guard(gGlobalsLock);
        auto it = gGlobals.find(static_cast<GlobalRecord *>(mem));
        if (it == gGlobals.end()) {
            NoteUnknownHandle();
            return mem;
        }
        g = *it;
        gGlobals.erase(it);
    }
    free(g->data);
    delete g;
    gLiveGlobalBlocks.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
}
