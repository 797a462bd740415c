// LZW strips (TIFF 6.0, Compression 5) and the horizontal differencing
// predictor: every strip is read, cut into codes (lzw_codes.cpp), expanded
// into its rows (lzw_expand.cpp) and copied bottom-up into one band. No buffer
// is read or written beyond its size, every size is formed without wrapping,
// and rows a strip does not fill are zero.
#include "decode/lzw.h"

#include <string.h>

#include "core/checked.h"
#include "core/heap.h"
#include "core/result_codes.h"
#include "decode/band_rows.h"
#include "decode/expanded_rows.h"
#include "decode/lzw_internal.h"
#include "decode/strip_read.h"
#include "output/band_output.h"
#include "tiff/file_io.h"

// (c + c / 16) rounded down to even, as TIFF strips are sized here; never below
// c + 1, so that an odd strip keeps room for its pad byte.
static bool InputCapacityFor(uint32_t c, uint32_t *out)
{
    uint32_t d;
    if (!CheckedAdd32(c, c / 16, &d))
        return false;
    d &= ~1u;
    if (d < c && !CheckedAdd32(c, 1, &d))
        return false;
    *out = d;
    return true;
}

// Without StripByteCounts a strip is read as D bytes whatever its length, so D
// must hold the longest coding of S bytes: at most one code per byte, plus a
// Clear for every 3838 codes and the opening Clear and closing 257, each of at
// most 12 bits. (c + c / 16 alone would cut incompressible or tiny strips.)
bool UncountedInputCapacity(uint32_t s, uint32_t *out)
{
    uint64_t codes = (uint64_t)s + s / 3838 + 3;
    uint64_t bytes = (codes * 12 + 7) / 8;
    bytes += bytes & 1;
    if (bytes > UINT32_MAX - 2)
        return false;
    *out = (uint32_t)bytes;
    return true;
}

// The code block: D bytes of input followed by D + 1 16-bit codes. A strip of
// n <= D bytes (D even) has at most 8 * D bits and so fewer than D + 1 codes.
static bool CodeBlockSize(uint32_t d, uint32_t *out)
{
    uint32_t triple;
    return CheckedMul32(d, 3, &triple) && CheckedAdd32(triple, 2, out);
}

// The most bytes the codes of an n-byte strip can expand to: it has at most
// m = 16 * ceil(n / 2) / 9 + 1 codes, and the jth code after a Clear names a
// string of at most j bytes (each new entry is one byte longer than an
// earlier one), never longer than the table has entries. So a strip of a few
// bytes cannot fill more than a few kilobytes, whatever its band claims.
uint64_t ExpansionBound(uint32_t n)
{
    uint64_t m = 16 * (((uint64_t)n + 1) / 2) / 9 + 1;
    uint64_t triangle = m * (m + 1) / 2;
    uint64_t longest = m * kLzwTableSize;
    return triangle < longest ? triangle : longest;
}

// The expanded-strip buffer and the band grow to what a strip can fill. Their
// contents are not kept from strip to strip, so each is replaced rather than
// copied; the band comes zeroed, so the padding of its rows stays zero.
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

// The first sizes of the input area, the expanded-strip buffer and the band,
// when S is larger: each grows per strip to what its data need, so a file
// that claims a huge band but holds a few bytes never makes them huge.
enum : uint32_t { kInitialLzwBytes = 65536 };

// The driver's sizes and where it stands: the buffers' capacities, the band
// being filled, and where the last read left the file.
struct LzwStrips {
    uint32_t stride;            // of a band row
    uint32_t bandRows;          // rows of the current band
    uint32_t size;              // S: the current band's bytes, rowBytes x bandRows
    uint32_t inputCapacity;     // D: strip bytes the code block holds
    uint32_t expandedCapacity;  // bytes of the expanded-strip work buffer
    uint32_t bandCapacity;      // bytes of the band buffer
    bool predict;
    bool positionKnown;         // the file stands at readEnd
    uint64_t readEnd;
};

// The first sizes of every buffer. D starts as for S, but no larger than for
// kInitialLzwBytes: with counts it grows for any count the file holds.
// Without them it holds the longest coding of S bytes, but never more than
// the file has (plus the pad byte, rounded up to even), as no read can
// deliver more.
static uint16_t SizeLzwBuffers(ImportContext *ctx, LzwStrips *st, uint32_t *blockSize)
{
    const uint32_t rowBytes = ctx->rowBytes;
    uint32_t bandSize;
    if (!CheckedStride32(BandRowBytes(ctx), &st->stride) || !CheckedMul32(rowBytes, st->bandRows, &st->size) ||
        !InputCapacityFor(st->size, &st->inputCapacity) || !CodeBlockSize(st->inputCapacity, blockSize) ||
        !CheckedMul32(st->stride, st->bandRows, &bandSize))
        return TIF_ERR_ALLOC;
    if (st->size > kInitialLzwBytes && !InputCapacityFor(kInitialLzwBytes, &st->inputCapacity))
        return TIF_ERR_ALLOC;
    if (ctx->stripByteCounts == NULL || ctx->stripByteCountsCount < ctx->stripCount) {
        uint32_t worst;
        if (!UncountedInputCapacity(st->size, &worst))
            return TIF_ERR_ALLOC;
        uint32_t inFile = FileBytesUpTo(ctx, 0, worst);
        if (inFile < worst)
            worst = ((inFile + 1) & ~1u) + 2; // inFile < worst <= UINT32_MAX - 2: no wrap
        if (worst > st->inputCapacity)
            st->inputCapacity = worst;
    }
    if (!CodeBlockSize(st->inputCapacity, blockSize))
        return TIF_ERR_ALLOC;
    // The expanded-strip buffer is a work buffer of the layout ExpandCodes uses.
    if (!WorkBufferSize(st->size < kInitialLzwBytes ? st->size : kInitialLzwBytes, &st->expandedCapacity))
        return TIF_ERR_ALLOC;
    // At least one row, for the row drawn repeated over rows no data reach.
    st->bandCapacity = bandSize < kInitialLzwBytes ? bandSize : kInitialLzwBytes;
    if (st->bandCapacity < st->stride)
        st->bandCapacity = st->stride;
    if (st->bandCapacity == 0)
        st->bandCapacity = 1;
    return TIF_OK;
}

// The buffers live in the context, so that the attempt's clean-up frees them
// when a fault ends the decoder.
static uint16_t AllocateLzwBuffers(ImportContext *ctx, const LzwStrips *st, uint32_t blockSize)
{
    ctx->codeBlock = (uint8_t *)HeapAlloc(filterHeap, 0, blockSize);
    if (ctx->codeBlock != NULL)
        ctx->expandedStrip = (uint8_t *)HeapAlloc(filterHeap, 0, st->expandedCapacity);
    if (ctx->expandedStrip != NULL)
        ctx->bandBuffer = (uint8_t *)HeapAlloc(filterHeap, HEAP_ZERO_MEMORY, st->bandCapacity);
    if (ctx->bandBuffer != NULL)
        ctx->stringTable = (LzwSpan *)HeapAlloc(filterHeap, 0, sizeof(LzwSpan) * kLzwTableSize);
    if (ctx->stringTable == NULL) {
        FreeStageBuffers(ctx);
        return TIF_ERR_ALLOC;
    }
    PrepareSpans(ctx->stringTable);
    return TIF_OK;
}

// Grows the code block for a count of c strip bytes, which the file holds.
static uint16_t GrowCodeBlock(ImportContext *ctx, LzwStrips *st, uint32_t c)
{
    uint32_t grown, grownBlock;
    if (!InputCapacityFor(c, &grown) || !CodeBlockSize(grown, &grownBlock))
        return TIF_ERR_ALLOC;
    uint8_t *block = (uint8_t *)HeapReAlloc(filterHeap, 0, ctx->codeBlock, grownBlock);
    if (block == NULL)
        return TIF_ERR_ALLOC;
    ctx->codeBlock = block;
    st->inputCapacity = grown;
    return TIF_OK;
}

// A seek is needed unless the last read left the file at the strip's offset.
static bool SeekToStrip(ImportContext *ctx, const LzwStrips *st, uint32_t offset)
{
    return (st->positionKnown && offset == st->readEnd) || SeekTo(ctx, offset);
}

// Reads strip i into the code block; *n gets its bytes. No strip is read
// beyond the longest coding its band's bytes can take: codes past it can
// never reach the band.
static uint16_t ReadLzwStrip(ImportContext *ctx, LzwStrips *st, uint32_t i, uint32_t *n)
{
    const uint32_t offset = ctx->stripOffsets[i];
    uint32_t longest;
    if (!UncountedInputCapacity(st->size, &longest))
        return TIF_ERR_ALLOC;
    // A StripByteCounts array shorter than the strips counts only its own.
    const bool counted = ctx->stripByteCounts != NULL && i < ctx->stripByteCountsCount;
    if (counted) {
        uint32_t c = ctx->stripByteCounts[i];
        if (c > longest) {
            // A count the file does not hold still fails as a short read
            // would; one byte tells.
            if (!FileHolds(ctx, offset, c))
                return TIF_ERR_FORMAT;
            st->positionKnown = false;
            c = longest;
        }
        if (c > st->inputCapacity) {
            // Grow only for bytes the file really holds, so that a huge count in
            // a small file cannot size a huge block.
            if (!FileHolds(ctx, offset, c))
                return TIF_ERR_FORMAT;
            st->positionKnown = false;
            uint16_t rc = GrowCodeBlock(ctx, st, c);
            if (rc != TIF_OK)
                return rc;
        }
        if (!SeekToStrip(ctx, st, offset))
            return TIF_ERR_FORMAT;
        uint32_t delivered = 0;
        if (!ReadStripBytes(ctx, ctx->codeBlock, c, &delivered) || delivered != c)
            return TIF_ERR_FORMAT;
        *n = c;
    } else {
        if (!SeekToStrip(ctx, st, offset))
            return TIF_ERR_FORMAT;
        // Without a count the strip is taken as long as the input area, or
        // up to the end of the file.
        uint32_t delivered = 0;
        if (!ReadStripBytes(ctx, ctx->codeBlock, st->inputCapacity < longest ? st->inputCapacity : longest,
                            &delivered))
            return TIF_ERR_FORMAT;
        *n = delivered;
    }
    st->positionKnown = true;
    st->readEnd = (uint64_t)offset + *n;
    // inputCapacity is even and n <= inputCapacity, so an odd n leaves room for the pad.
    if (*n & 1)
        ctx->codeBlock[*n] = 0;
    return TIF_OK;
}

// Cuts and expands the n strip bytes in the code block and stores the rows
// they fill in the band; *filledRows gets how many (the rest of the band's
// rows no data reach), *drawnBytes the band's bytes.
static uint16_t ExpandStripIntoBand(ImportContext *ctx, LzwStrips *st, uint32_t n, uint32_t *filledRows,
                                    uint32_t *drawnBytes)
{
    uint16_t *codes = (uint16_t *)(ctx->codeBlock + st->inputCapacity);
    uint16_t rc = UnpackLzwCodes(ctx->codeBlock, codes, st->inputCapacity + 1, n);
    if (rc != TIF_OK)
        return rc;
    // The strip's codes fill at most ExpansionBound(n) bytes: the
    // expansion needs no more room, and rows beyond it are not drawn from it.
    uint32_t reach = st->size;
    *filledRows = st->bandRows;
    if (ExpansionBound(n) < st->size) {
        reach = (uint32_t)ExpansionBound(n);     // < size, and size > 0, so rowBytes > 0
        *filledRows = reach / ctx->rowBytes + 1; // <= bandRows, as reach < bandRows * rowBytes
    }
    // filledRows <= bandRows <= the first band's rows, whose stride x rows
    // SizeLzwBuffers formed in 32 bits: the product cannot wrap.
    *drawnBytes = *filledRows * st->stride;
    uint32_t workBytes;
    ctx->bandBits = NULL; // the band may be replaced below
    if (!WorkBufferSize(reach, &workBytes) ||
        !EnsureCapacity(&ctx->expandedStrip, &st->expandedCapacity, workBytes, 0) ||
        !EnsureCapacity(&ctx->bandBuffer, &st->bandCapacity, *drawnBytes, HEAP_ZERO_MEMORY))
        return TIF_ERR_ALLOC;
    PreparePrefix(ctx->expandedStrip, NULL); // the buffer may have been replaced
    uint32_t produced = 0;
    rc = ExpandCodes(ctx->stringTable, codes, ctx->expandedStrip, reach, &produced);
    if (rc != TIF_OK)
        return rc;
    // Rows the strip did not fill are zero, never bytes of an earlier
    // strip; the slack beyond reach is never handed on.
    uint8_t *const expanded = ctx->expandedStrip + kLzwPrefix;
    if (produced < reach)
        memset(expanded + produced, 0, reach - produced);
    StoreExpandedRows(ctx, expanded, reach, ctx->bandBuffer, *filledRows, st->stride, st->predict);
    return TIF_OK;
}

uint16_t DecodeLzwStrips(ImportContext *ctx)
{
    if (!DifferencingSupported(ctx))
        return TIF_ERR_COMPRESSION;
    if (ctx->stripOffsets == NULL || ctx->stripCount == 0 || ctx->rowsPerStrip == 0)
        return TIF_ERR_FORMAT;

    const uint32_t imageLength = ctx->imageLength;
    LzwStrips st;
    memset(&st, 0, sizeof st);
    st.predict = ctx->predictor == 2 && !ctx->wideDifferencing;
    // A strip never holds more rows than the image has.
    st.bandRows = ctx->rowsPerStrip < imageLength ? ctx->rowsPerStrip : imageLength;
    uint32_t blockSize;
    uint16_t rc = SizeLzwBuffers(ctx, &st, &blockSize);
    if (rc == TIF_OK)
        rc = AllocateLzwBuffers(ctx, &st, blockSize);
    if (rc != TIF_OK)
        return rc;

    ctx->bandBits = ctx->bandBuffer;
    ctx->bandRows = 0;
    ctx->bandBytes = 0;
    uint32_t bandTop = 0;
    uint32_t remaining = imageLength;
    // Strips after the one that completes the image draw nothing: they are not read.
    for (uint32_t i = 0; i < ctx->stripCount && remaining > 0; ++i) {
        uint32_t n, filledRows, drawnBytes;
        rc = ReadLzwStrip(ctx, &st, i, &n);
        if (rc == TIF_OK)
            rc = ExpandStripIntoBand(ctx, &st, n, &filledRows, &drawnBytes);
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

// Grows a buffer the context holds to needed bytes; its contents are not kept.
static bool EnsurePieceBuffer(uint8_t **buffer, uint32_t *capacity, uint64_t needed)
{
    if (needed > UINT32_MAX)
        return false;
    return EnsureCapacity(buffer, capacity, (uint32_t)needed, 0);
}

uint16_t ExpandLzwPiece(ImportContext *ctx, uint8_t *in, uint32_t n, uint32_t capacity, LzwPieceBuffers *buffers,
                        uint8_t **out, uint32_t *produced)
{
    *produced = 0;
    // At most 16 * ceil(n / 2) / 9 + 1 codes, and the closing 257.
    const uint64_t codes = 16 * (((uint64_t)n + 1) / 2) / 9 + 2;
    uint32_t workBytes;
    if (!EnsurePieceBuffer(&ctx->codeBlock, &buffers->codeCapacity, 2 * codes) ||
        !WorkBufferSize(capacity, &workBytes) ||
        !EnsurePieceBuffer(&ctx->expandedStrip, &buffers->expandedCapacity, workBytes))
        return TIF_ERR_ALLOC;
    if (ctx->stringTable == NULL) {
        ctx->stringTable = (LzwSpan *)HeapAlloc(filterHeap, 0, sizeof(LzwSpan) * kLzwTableSize);
        if (ctx->stringTable == NULL)
            return TIF_ERR_ALLOC;
        PrepareSpans(ctx->stringTable);
    }
    uint16_t rc = UnpackLzwCodes(in, (uint16_t *)ctx->codeBlock, (uint32_t)codes, n);
    if (rc != TIF_OK)
        return rc;
    PreparePrefix(ctx->expandedStrip, NULL);
    rc = ExpandCodes(ctx->stringTable, (uint16_t *)ctx->codeBlock, ctx->expandedStrip, capacity, produced);
    *out = ctx->expandedStrip + kLzwPrefix;
    return rc;
}
