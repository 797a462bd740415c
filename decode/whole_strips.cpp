// The strip driver for Deflate and JPEG: one band per strip, every strip read
// whole into a buffer grown only for bytes the file holds, so a file that
// claims a huge band but holds a few bytes never makes the buffers huge.
// Strips after the one that completes the image are not read.
#include "decode/whole_strips.h"

#include <string.h>

#include "core/checked.h"
#include "core/heap.h"
#include "core/result_codes.h"
#include "decode/expanded_rows.h"
#include "decode/strip_read.h"
#include "tiff/file_io.h"

// The first size of the band buffer, when the band is larger.
enum : uint32_t { kInitialBandBytes = 65536 };

bool GrowBuffer(uint8_t **buffer, uint32_t *capacity, uint32_t needed, DWORD flags)
{
    if (needed <= *capacity)
        return true;
    HeapFree(filterHeap, 0, *buffer);
    *buffer = NULL; // the context never holds a freed block
    *buffer = (uint8_t *)HeapAlloc(filterHeap, flags, needed);
    *capacity = *buffer != NULL ? needed : 0;
    return *buffer != NULL;
}

// Without a count a strip is read as twice its rows' bytes and 64 KB (more
// than any stored Deflate coding or JPEG stream of them), or up to the end
// of the file.
static uint32_t UncountedStripBytes(uint32_t size)
{
    const uint64_t bytes = 2 * (uint64_t)size + 65536;
    return bytes > UINT32_MAX ? UINT32_MAX : (uint32_t)bytes;
}

// Reads strip i into ctx->codeBlock; *n gets its bytes. A count is read
// whole, and a count the file does not hold fails as a short read would; the
// buffer grows only for bytes the file holds (one byte tells), so a huge count
// in a small file sizes no huge block. Strips stored back to back need no
// seek: the last read left the file where the next begins.
static uint16_t ReadWholeStrip(ImportContext *ctx, WholeStrips *st, uint32_t i, uint32_t *n)
{
    const uint32_t offset = ctx->stripOffsets[i];
    const bool counted = ctx->stripByteCounts != NULL && i < ctx->stripByteCountsCount;
    uint32_t want;
    if (counted) {
        want = ctx->stripByteCounts[i];
        if (want > st->inputCapacity) {
            st->positionKnown = false;
            if (!FileHolds(ctx, offset, want))
                return TIF_ERR_FORMAT;
        }
    } else {
        st->positionKnown = false;
        want = FileBytesUpTo(ctx, offset, UncountedStripBytes(st->size));
    }
    if (!GrowBuffer(&ctx->codeBlock, &st->inputCapacity, want > 0 ? want : 1, 0))
        return TIF_ERR_ALLOC;
    if (!(st->positionKnown && offset == st->readEnd) && !SeekTo(ctx, offset))
        return TIF_ERR_FORMAT;
    st->positionKnown = false;
    uint32_t delivered = 0;
    if (!ReadStripBytes(ctx, ctx->codeBlock, want, &delivered) || (counted && delivered != want))
        return TIF_ERR_FORMAT;
    st->positionKnown = true;
    st->readEnd = (uint64_t)offset + delivered;
    *n = delivered;
    return TIF_OK;
}

uint16_t DecodeWholeStrips(ImportContext *ctx, ExpandWholeStrip expand)
{
    if (ctx->stripOffsets == NULL || ctx->stripCount == 0 || ctx->rowsPerStrip == 0)
        return TIF_ERR_FORMAT;

    const uint32_t imageLength = ctx->imageLength;
    WholeStrips st;
    memset(&st, 0, sizeof st);
    // A strip never holds more rows than the image has.
    st.bandRows = ctx->rowsPerStrip < imageLength ? ctx->rowsPerStrip : imageLength;
    uint32_t bandSize;
    if (!CheckedStride32(BandRowBytes(ctx), &st.stride) || !CheckedMul32(ctx->rowBytes, st.bandRows, &st.size) ||
        !CheckedMul32(st.stride, st.bandRows, &bandSize))
        return TIF_ERR_ALLOC;
    // At least one row, for the row drawn repeated over rows no data reach.
    uint32_t firstBand = bandSize < kInitialBandBytes ? bandSize : kInitialBandBytes;
    if (firstBand < st.stride)
        firstBand = st.stride;
    uint16_t rc = GrowBuffer(&ctx->bandBuffer, &st.bandCapacity, firstBand > 0 ? firstBand : 1, HEAP_ZERO_MEMORY)
                      ? TIF_OK
                      : TIF_ERR_ALLOC;

    ctx->bandBits = ctx->bandBuffer;
    ctx->bandRows = 0;
    ctx->bandBytes = 0;
    uint32_t bandTop = 0;
    uint32_t remaining = imageLength;
    for (uint32_t i = 0; rc == TIF_OK && i < ctx->stripCount && remaining > 0; ++i) {
        uint32_t n = 0, filledRows = 0, drawnBytes = 0;
        rc = ReadWholeStrip(ctx, &st, i, &n);
        if (rc == TIF_OK)
            rc = expand(ctx, &st, n, &filledRows, &drawnBytes);
        if (rc == TIF_OK)
            rc = DrawExpandedBand(ctx, bandTop, st.bandRows, filledRows, drawnBytes);
        if (rc != TIF_OK)
            break;
        bandTop += st.bandRows;
        remaining -= st.bandRows;
        if (remaining < st.bandRows) {
            // remaining < bandRows, so this product is below the first one.
            st.bandRows = remaining;
            st.size = ctx->rowBytes * remaining;
        }
    }

    // An image of which no strip gave a byte (every stream corrupt) draws
    // nothing of the file: refused, not drawn as a picture of zeros.
    if (rc == TIF_OK && !st.decodedAny)
        rc = TIF_ERR_FORMAT;
    FreeStageBuffers(ctx);
    return rc;
}
