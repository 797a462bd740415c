// Deflate strips: every strip is read (no further than its count and the
// file), inflated into its rows, cut at them, and stored bottom-up in one band
// with the predictor undone. A strip never inflates to more than its rows, or
// than its bytes can code, so a 1 KB strip that claims a 4 GB band stops at
// about 1 MB; no buffer is read or written beyond its size, every size is
// formed without wrapping, and rows a strip does not fill are zero.
#include "decode/deflate.h"

#include <string.h>

#include <libdeflate.h>

#include "core/checked.h"
#include "core/heap.h"
#include "core/result_codes.h"
#include "decode/expanded_rows.h"
#include "decode/strip_read.h"
#include "tiff/file_io.h"

uint64_t InflateBound(uint32_t n) { return (uint64_t)n * 1032 + 258; }

static void ReleaseInflater(void *codec) { libdeflate_free_decompressor((struct libdeflate_decompressor *)codec); }

// RFC 1950: method 8 with a window of at most 32 KB, the header's check, and
// no preset dictionary (TIFF streams never use one).
static bool ZlibHeaderUsable(const uint8_t *in)
{
    return (in[0] & 0x0F) == 8 && (in[0] >> 4) <= 7 && ((uint32_t)in[0] << 8 | in[1]) % 31 == 0 &&
           (in[1] & 0x20) == 0;
}

uint16_t InflateRows(ImportContext *ctx, const uint8_t *in, uint32_t n, uint8_t *out, uint32_t capacity,
                     uint32_t *produced)
{
    *produced = 0;
    if (ctx->codec == NULL) {
        ctx->codec = libdeflate_alloc_decompressor();
        if (ctx->codec == NULL)
            return TIF_ERR_ALLOC;
        ctx->releaseCodec = ReleaseInflater;
    }
    if (n < 2 || !ZlibHeaderUsable(in))
        return TIF_OK;
    // The raw stream after the header: the Adler-32 after it is not checked,
    // as libtiff does not reject a strip for it.
    size_t actual = 0;
    enum libdeflate_result r = libdeflate_deflate_decompress_ex(
        (struct libdeflate_decompressor *)ctx->codec, in + 2, n - 2, out, (size_t)capacity + kInflateSlack, NULL,
        &actual);
    if (r == LIBDEFLATE_SUCCESS)
        *produced = actual < capacity ? (uint32_t)actual : capacity;
    else if (r == LIBDEFLATE_INSUFFICIENT_SPACE)
        // libdeflate stops before a piece that would not fit, with every byte
        // before it written: at least capacity, as no piece is longer than
        // the slack.
        *produced = capacity;
    return TIF_OK;
}

// The longest coding of s bytes that a strip without a count is read as:
// stored blocks of at most 65535 bytes, 5 bytes of header each, and the zlib
// header and check.
static bool StoredCodingBound(uint32_t s, uint32_t *out)
{
    uint64_t bytes = (uint64_t)s + 5 * ((uint64_t)s / 65535 + 1) + 6;
    if (bytes > UINT32_MAX)
        return false;
    *out = (uint32_t)bytes;
    return true;
}

// The sizes and where the driver stands.
struct DeflateStrips {
    uint32_t stride;           // of a band row
    uint32_t bandRows;         // rows of the current band
    uint32_t size;             // the current band's bytes, rowBytes x bandRows
    uint32_t inputCapacity;    // strip bytes the input buffer holds
    uint32_t inflatedCapacity; // bytes of the inflation's buffer, slack included
    uint32_t bandCapacity;     // bytes of the band buffer
    bool predict;
};

// The buffers grow per strip to what its data need, so a file that claims a
// huge band but holds a few bytes never makes them huge. Their contents are
// not kept from strip to strip, so each is replaced rather than copied; the
// band comes zeroed, so the padding of its rows stays zero.
enum : uint32_t { kInitialDeflateBytes = 65536 };

static bool EnsureCapacity(uint8_t **buffer, uint32_t *capacity, uint32_t needed, DWORD flags)
{
    if (needed <= *capacity)
        return true;
    HeapFree(filterHeap, 0, *buffer);
    *buffer = NULL; // the context never holds a freed block
    *buffer = (uint8_t *)HeapAlloc(filterHeap, flags, needed);
    *capacity = *buffer != NULL ? needed : 0;
    return *buffer != NULL;
}

// Reads strip i into ctx->codeBlock; *n gets its bytes. A count is read
// whole, and a count the file does not hold fails as a short read would;
// without a count the strip is read as its longest stored coding, or up to
// the end of the file.
static uint16_t ReadDeflateStrip(ImportContext *ctx, DeflateStrips *st, uint32_t i, uint32_t *n)
{
    const uint32_t offset = ctx->stripOffsets[i];
    uint32_t want;
    const bool counted = ctx->stripByteCounts != NULL && i < ctx->stripByteCountsCount;
    if (counted) {
        want = ctx->stripByteCounts[i];
        // Grow only for bytes the file really holds.
        if (!FileHolds(ctx, offset, want))
            return TIF_ERR_FORMAT;
    } else {
        if (!StoredCodingBound(st->size, &want))
            return TIF_ERR_ALLOC;
        want = FileBytesUpTo(ctx, offset, want);
    }
    if (!EnsureCapacity(&ctx->codeBlock, &st->inputCapacity, want > 0 ? want : 1, 0))
        return TIF_ERR_ALLOC;
    if (!SeekTo(ctx, offset))
        return TIF_ERR_FORMAT;
    uint32_t delivered = 0;
    if (!ReadStripBytes(ctx, ctx->codeBlock, want, &delivered) || (counted && delivered != want))
        return TIF_ERR_FORMAT;
    *n = delivered;
    return TIF_OK;
}

// Inflates the n strip bytes and stores the rows they fill in the band;
// *filledRows gets how many (the rest of the band's rows no data reach),
// *drawnBytes the band's bytes.
static uint16_t InflateStripIntoBand(ImportContext *ctx, DeflateStrips *st, uint32_t n, uint32_t *filledRows,
                                     uint32_t *drawnBytes)
{
    uint32_t reach = st->size;
    *filledRows = st->bandRows;
    if (InflateBound(n) < st->size) {
        reach = (uint32_t)InflateBound(n);       // < size, and size > 0, so rowBytes > 0
        *filledRows = reach / ctx->rowBytes + 1; // <= bandRows, as reach < bandRows * rowBytes
    }
    // filledRows <= bandRows <= the first band's rows, whose stride x rows was
    // formed in 32 bits: the product cannot wrap.
    *drawnBytes = *filledRows * st->stride;
    uint32_t work;
    ctx->bandBits = NULL; // the band may be replaced below
    if (!CheckedAdd32(reach, kInflateSlack, &work) ||
        !EnsureCapacity(&ctx->expandedStrip, &st->inflatedCapacity, work, 0) ||
        !EnsureCapacity(&ctx->bandBuffer, &st->bandCapacity, *drawnBytes, HEAP_ZERO_MEMORY))
        return TIF_ERR_ALLOC;
    uint32_t produced = 0;
    uint16_t rc = InflateRows(ctx, ctx->codeBlock, n, ctx->expandedStrip, reach, &produced);
    if (rc != TIF_OK)
        return rc;
    // Rows the strip did not fill are zero, never bytes of an earlier strip.
    if (produced < reach)
        memset(ctx->expandedStrip + produced, 0, reach - produced);
    StoreExpandedRows(ctx, ctx->expandedStrip, reach, ctx->bandBuffer, *filledRows, st->stride, st->predict);
    return TIF_OK;
}

uint16_t DecodeDeflateStrips(ImportContext *ctx)
{
    if (!DifferencingSupported(ctx))
        return TIF_ERR_COMPRESSION;
    if (ctx->stripOffsets == NULL || ctx->stripCount == 0 || ctx->rowsPerStrip == 0)
        return TIF_ERR_FORMAT;

    const uint32_t imageLength = ctx->imageLength;
    DeflateStrips st;
    memset(&st, 0, sizeof st);
    st.predict = ctx->predictor == 2;
    // A strip never holds more rows than the image has.
    st.bandRows = ctx->rowsPerStrip < imageLength ? ctx->rowsPerStrip : imageLength;
    uint32_t bandSize;
    if (!CheckedStride32(ctx->rowBytes, &st.stride) || !CheckedMul32(ctx->rowBytes, st.bandRows, &st.size) ||
        !CheckedMul32(st.stride, st.bandRows, &bandSize))
        return TIF_ERR_ALLOC;
    // At least one row, for the row drawn repeated over rows no data reach.
    uint32_t firstBand = bandSize < kInitialDeflateBytes ? bandSize : kInitialDeflateBytes;
    if (firstBand < st.stride)
        firstBand = st.stride;
    uint16_t rc = EnsureCapacity(&ctx->bandBuffer, &st.bandCapacity, firstBand > 0 ? firstBand : 1, HEAP_ZERO_MEMORY)
                      ? TIF_OK
                      : TIF_ERR_ALLOC;

    ctx->bandBits = ctx->bandBuffer;
    ctx->bandRows = 0;
    ctx->bandBytes = 0;
    uint32_t bandTop = 0;
    uint32_t remaining = imageLength;
    // Strips after the one that completes the image draw nothing: they are not read.
    for (uint32_t i = 0; rc == TIF_OK && i < ctx->stripCount && remaining > 0; ++i) {
        uint32_t n = 0, filledRows = 0, drawnBytes = 0;
        rc = ReadDeflateStrip(ctx, &st, i, &n);
        if (rc == TIF_OK)
            rc = InflateStripIntoBand(ctx, &st, n, &filledRows, &drawnBytes);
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

    FreeStageBuffers(ctx);
    return rc;
}
