// Deflate strips: every strip is inflated into its rows, cut at them, and
// stored bottom-up in one band with the predictor undone (the strip driver is
// whole_strips.cpp). A strip never inflates to more than its rows, or
// than its bytes can code, so a 1 KB strip that claims a 4 GB band stops at
// about 1 MB; no buffer is read or written beyond its size, every size is
// formed without wrapping, and rows a strip does not fill are zero.
#include "decode/deflate.h"

#include <string.h>

#include <libdeflate.h>

#include "core/checked.h"
#include "core/result_codes.h"
#include "decode/expanded_rows.h"
#include "decode/whole_strips.h"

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

// Inflates the n strip bytes and stores the rows they fill in the band;
// *filledRows gets how many (the rest of the band's rows no data reach),
// *drawnBytes the band's bytes.
static uint16_t InflateStripIntoBand(ImportContext *ctx, WholeStrips *st, uint32_t n, uint32_t *filledRows,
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
        !GrowBuffer(&ctx->expandedStrip, &st->expandedCapacity, work, 0) ||
        !GrowBuffer(&ctx->bandBuffer, &st->bandCapacity, *drawnBytes, HEAP_ZERO_MEMORY))
        return TIF_ERR_ALLOC;
    uint32_t produced = 0;
    uint16_t rc = InflateRows(ctx, ctx->codeBlock, n, ctx->expandedStrip, reach, &produced);
    if (rc != TIF_OK)
        return rc;
    if (produced > 0)
        st->decodedAny = true;
    // Rows the strip did not fill are zero, never bytes of an earlier strip.
    if (produced < reach)
        memset(ctx->expandedStrip + produced, 0, reach - produced);
    StoreExpandedRows(ctx, ctx->expandedStrip, reach, ctx->bandBuffer, *filledRows, st->stride,
                      ctx->predictor == 2 && !ctx->wideDifferencing);
    return TIF_OK;
}

uint16_t DecodeDeflateStrips(ImportContext *ctx)
{
    if (!DifferencingSupported(ctx))
        return TIF_ERR_COMPRESSION;
    return DecodeWholeStrips(ctx, InflateStripIntoBand);
}
