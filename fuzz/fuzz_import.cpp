// libFuzzer target: one whole import through ImportGR on the native build.
// The first four bytes choose the options (scaling, window, the extended
// reading by the first byte's bit 7, zoom, reference device); the rest is the
// TIFF file. Any result code is fine; a crash, a
// sanitizer report, a leak or a hang is a finding. The filter's heap blocks
// live in the platform layer's registry, where LeakSanitizer sees them as
// reachable, so leaks of heap blocks, GDI objects, metafiles and file handles
// are caught by comparing the layer's live counts before and after. Reading far
// more than the file and the drawing account for is a finding too, and so is
// parsing more directory entries than the file has bytes for.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/result_codes.h"
#include "core/work_tally.h"
#include "filter/filter.h"
#include "platform/portable/testing.h"

namespace {

std::string InputPath()
{
    static std::string path = [] {
        char buf[64];
        snprintf(buf, sizeof buf, "/tmp/quill-fuzz-%d.tif", (int)getpid());
        return std::string(buf);
    }();
    return path;
}

const ReferenceDeviceSettings kDevices[] = {
    {96, 96, 1, 32}, {300, 300, 1, 1}, {96, 96, 1, 8}, {72, 144, 1, 24}, {120, 120, 1, 16}, {96, 96, 1, 4},
    {0, 96, 1, 32},  {96, 0, 1, 32},
};

const uint16_t kZooms[][2] = {{1, 1}, {1, 2}, {3, 2}, {0, 1}, {1, 0}, {7, 3}, {1, 8}, {65535, 1}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool loaded = DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    // Claims cost at most 64 MiB a block and 64 million GDI pixels an import
    // here: beyond, blocks and drawing fail as on a machine short of memory,
    // so that no input spends seconds on pixels (the unit tests draw large).
    static const bool limited = (LimitHeapBlockBytes(64u << 20), true);
    (void)limited;
    if (!loaded || size < 4)
        return 0;
    uint8_t flags = data[0], device = data[1], zoom = data[2], mode = data[3];
    data += 4;
    size -= 4;

    FILE *f = fopen(InputPath().c_str(), "wb");
    if (!f)
        abort();
    if (size && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);

    HDC ref = CreateReferenceDC(&kDevices[device % (sizeof kDevices / sizeof kDevices[0])]);
    HGLOBAL info = nullptr;
    if (GetFilterInfo(0, 0, &info) != 2 || !info)
        abort();
    FilterInfo *fi = (FilterInfo *)GlobalLock(info);
    fi->flags = flags;
    fi->zoomNum = kZooms[zoom % 8][0];
    fi->zoomDen = kZooms[zoom % 8][1];
    GlobalUnlock(info);

    const int64_t heapBlocks = LiveHeapBlocks(), gdiObjects = LiveGdiObjects(), metafiles = LiveMetafiles(),
                  files = LiveFileHandles(), globals = LiveGlobalBlocks();

    const WorkCounts before = CurrentWorkCounts();
    const int64_t entriesBefore = TallyCount(kTallyDirectoryEntries);
    const int64_t codedBefore = TallyCount(kTallyCodedBytes), pixelsBefore = TallyCount(kTallyRowPixels);
    LimitGdiPixels(64 << 20);
    ImportRequest request;
    memset(&request, 0, sizeof request);
    snprintf(request.filePath, sizeof request.filePath, "%s", InputPath().c_str());
    ImportResult result;
    memset(&result, 0, sizeof result);
    uint16_t rc = ImportGR(ref, &request, &result, (mode & 1) ? nullptr : info);
    LimitGdiPixels(0);
    if (!ResultCodeName(rc))
        abort(); // not a result code at all
    if (rc == TIF_OK) {
        UINT bytes = GetMetaFileBitsEx(result.metafile, 0, nullptr);
        if (bytes == 0)
            abort();
        DeleteMetaFile(result.metafile);
    }
    GlobalFree(info);
    DeleteDC(ref);
    if (LiveHeapBlocks() != heapBlocks || LiveGdiObjects() != gdiObjects || LiveMetafiles() != metafiles ||
        LiveFileHandles() != files || LiveGlobalBlocks() != globals - 1) {
        fprintf(stderr, "fuzz_import: resources left by an import (code %u): heap %lld, GDI %lld, metafiles %lld, "
                        "files %lld, global %lld\n",
                (unsigned)rc, (long long)(LiveHeapBlocks() - heapBlocks), (long long)(LiveGdiObjects() - gdiObjects),
                (long long)(LiveMetafiles() - metafiles), (long long)(LiveFileHandles() - files),
                (long long)(LiveGlobalBlocks() - globals + 1));
        abort();
    }
    // Counted work over its bound is a finding like a crash: what an import
    // reads is at most a small multiple of the file's bytes and of what it
    // draws (the bytes of its records, the pixels the GDI moved).
    const WorkCounts work = WorkCountsSince(before);
    const int64_t readBound = 16 * (int64_t)size + 16 * (work.metafileBytes + work.gdiPixels) + (1 << 20);
    if (work.fileBytesRead > readBound) {
        fprintf(stderr, "fuzz_import: %lld bytes read for a file of %zu bytes (bound %lld; metafile %lld, GDI %lld)\n",
                (long long)work.fileBytesRead, size, (long long)readBound, (long long)work.metafileBytes,
                (long long)work.gdiPixels);
        abort();
    }
    // Each of the two attempts parses at most the entries the file has bytes for.
    const int64_t entries = TallyCount(kTallyDirectoryEntries) - entriesBefore;
    if (12 * entries > 2 * (int64_t)size) {
        fprintf(stderr, "fuzz_import: %lld directory entries parsed in a file of %zu bytes\n", (long long)entries, size);
        abort();
    }
    // The run-length rows go over at most 2 x the file + 2 x the pixels they
    // decode + 1 MiB of coded bytes an attempt, and one row's attempt past that.
    const int64_t coded = TallyCount(kTallyCodedBytes) - codedBefore;
    const int64_t pixels = TallyCount(kTallyRowPixels) - pixelsBefore;
    if (coded > 6 * (int64_t)size + 2 * pixels + (2 << 20) + 100000) {
        fprintf(stderr, "fuzz_import: %lld coded bytes for a file of %zu bytes and %lld pixels\n", (long long)coded,
                size, (long long)pixels);
        abort();
    }
    if (UnknownHandleUses() != 0 || UnknownGdiHandleUses() != 0) {
        fprintf(stderr, "fuzz_import: a handle the platform layer does not know was used\n");
        abort();
    }
    return 0;
}
