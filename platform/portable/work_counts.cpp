// Work counts of the portable layer: process-wide, relaxed atomics, so that a
// count costs one add per call and any thread may read them.
#include "platform/portable/work_counts.h"

#include <atomic>

#include "platform/portable/testing.h"

namespace {

std::atomic<int64_t> gFileReads{0};
std::atomic<int64_t> gFileBytesRead{0};
std::atomic<int64_t> gMetafileBytes{0};
std::atomic<int64_t> gGdiPixels{0};
std::atomic<int64_t> gGdiPixelLimit{0}; // the count at which the budget is spent; 0: none

} // namespace

namespace work {

void NoteFileRead(int64_t bytes)
{
    gFileReads.fetch_add(1, std::memory_order_relaxed);
    gFileBytesRead.fetch_add(bytes, std::memory_order_relaxed);
}

void NoteMetafileBytes(int64_t bytes) { gMetafileBytes.fetch_add(bytes, std::memory_order_relaxed); }

void NoteGdiPixels(int64_t pixels) { gGdiPixels.fetch_add(pixels, std::memory_order_relaxed); }

bool GdiPixelsSpent()
{
    const int64_t limit = gGdiPixelLimit.load(std::memory_order_relaxed);
    return limit != 0 && gGdiPixels.load(std::memory_order_relaxed) >= limit;
}

} // namespace work

void LimitGdiPixels(int64_t pixels)
{
    gGdiPixelLimit.store(pixels > 0 ? gGdiPixels.load(std::memory_order_relaxed) + pixels : 0,
                         std::memory_order_relaxed);
}

int64_t FileBytesRead() { return gFileBytesRead.load(std::memory_order_relaxed); }

WorkCounts CurrentWorkCounts()
{
    return {gFileReads.load(std::memory_order_relaxed), gFileBytesRead.load(std::memory_order_relaxed),
            gMetafileBytes.load(std::memory_order_relaxed), gGdiPixels.load(std::memory_order_relaxed)};
}

WorkCounts WorkCountsSince(const WorkCounts &before)
{
    WorkCounts now = CurrentWorkCounts();
    return {now.fileReads - before.fileReads, now.fileBytesRead - before.fileBytesRead,
            now.metafileBytes - before.metafileBytes, now.gdiPixels - before.gdiPixels};
}
