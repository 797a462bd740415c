// Uncompressed strips (Compression 1) into bands: each band's rows are taken
// from wherever the strips place them, through a read-ahead buffer that one
// read fills with the rows stored back to back from there, and stored bottom-up
// for OutputBand. A band holds at most 32000 bytes of bits (fewer when
// scaling); every byte handed on is read or zero, and every byte is read once.
#include "decode/uncompressed.h"

#include <string.h>

#include "core/checked.h"
#include "core/heap.h"
#include "core/result_codes.h"
#include "core/work_tally.h"
#include "decode/band_rows.h"
#include "decode/strip_read.h"
#include "output/band_output.h"
#include "tiff/file_io.h"

static const uint32_t kMaxBandBytes = 32000;

// Strip bytes come through a read-ahead buffer of this size: one read serves
// every piece of a band, and of the bands after it, stored behind the first.
// A row longer than it (a band of one row) is read straight into the band.
static const uint32_t kReadAheadBytes = 65536;

namespace {

struct ReadAhead {
    uint8_t *bytes;
    uint32_t capacity;
    uint32_t offset;   // file offset of bytes[0]
    uint32_t held;     // bytes read from there
};

} // namespace

// The bytes from row cur of strip s on that the image reads in file order: the
// rest of the strip's rows, then each following strip stored right behind, as
// far as the read-ahead holds (and never fewer than length). Reading no more
// keeps every read to rows the image uses, however its strips are placed.
static uint32_t StoredRunFrom(const ImportContext *ctx, uint32_t s, uint32_t cur, uint64_t position, uint32_t length,
                              uint32_t capacity)
{
    const uint64_t rowsPerStrip = ctx->rowsPerStrip, imageLength = ctx->imageLength, rowBytes = ctx->rowBytes;
    uint64_t end = ((uint64_t)s + 1) * rowsPerStrip;
    uint64_t run = ((end < imageLength ? end : imageLength) - cur) * rowBytes;
    uint32_t t = s + 1;
    for (; run < capacity && t < ctx->stripCount && end < imageLength; t++) {
        if (ctx->stripOffsets[t] != position + run)
            break;
        uint64_t rows = imageLength - end < rowsPerStrip ? imageLength - end : rowsPerStrip;
        run += rows * rowBytes;
        end += rowsPerStrip;
    }
    AddToTally(kTallyReadPlanSteps, t - s);
    if (run > capacity)
        run = capacity;
    return run < length ? length : (uint32_t)run;
}

// Makes the file's bytes [position, position + length), which begin at row cur
// of strip s, available at *at, as a read of length bytes at position would
// deliver them: from what the buffer holds, else by one read of the run stored
// from there. A piece the buffer holds only the start of (the previous read
// ended inside it) keeps that start, moved to the front, and the read goes on
// from where the buffer ends, so that no byte is read twice. Only a miss plans
// a run, so that a plan's strips are looked at again only where it ended: the
// whole image costs time linear in its strips. *delivered is how many of the
// bytes the file has; length <= capacity. False when the seek fails.
static bool FetchPiece(ImportContext *ctx, ReadAhead *ra, uint32_t s, uint32_t cur, uint32_t position,
                       uint32_t length, uint8_t **at, uint32_t *delivered)
{
    uint32_t kept = 0;
    if (position >= ra->offset && position - ra->offset <= ra->held) {
        const uint32_t skip = position - ra->offset;
        kept = ra->held - skip;
        if (length <= kept) {
            *at = ra->bytes + skip;
            *delivered = length;
            return true;
        }
        memmove(ra->bytes, ra->bytes + skip, kept);
    }
    // kept < length <= run <= capacity.
    ra->offset = position;
    ra->held = kept;
    const uint32_t run = StoredRunFrom(ctx, s, cur, position, length, ra->capacity);
    if ((uint64_t)position + kept > UINT32_MAX || !SeekTo(ctx, position + kept))
        return false;
    uint32_t got = 0;
    if (!ReadStripBytes(ctx, ra->bytes + kept, run - kept, &got) || got > run - kept)
        got = 0;
    ra->held = kept + got;
    *at = ra->bytes;
    *delivered = ra->held < length ? ra->held : length;
    return true;
}

// Reads one row at position straight into its band slot: a short read leaves
// the rest zero, and only the image's last row may come back short.
static uint16_t ReadRowIntoBand(ImportContext *ctx, uint32_t position, uint8_t *slot, bool lastRow)
{
    const uint32_t rowBytes = ctx->rowBytes;
    if (!SeekTo(ctx, position))
        return TIF_ERR_FORMAT;
    uint32_t got = 0;
    if (!ReadStripBytes(ctx, slot, rowBytes, &got) || got > rowBytes)
        got = 0;
    if (got < rowBytes) {
        if (!lastRow)
            return TIF_ERR_FORMAT;
        memset(slot + got, 0, rowBytes - got);
    }
    if (ctx->bitsPerPixel == 24)
        ExchangeRedBlueInRow(slot, rowBytes);
    return TIF_OK;
}

// Reads image rows [bandTop, bandEnd) and stores them bottom-up in the band, a
// stride apart: the band's top row in its last row. 24-bit pixels become blue,
// green, red. readBytes is the size of the band's rows without padding; bytes
// beyond rowBytes in each row are never written.
static uint16_t ReadBandRows(ImportContext *ctx, ReadAhead *ra, uint32_t readBytes, uint8_t *band, uint32_t stride,
                             uint32_t bandTop, uint32_t bandEnd)
{
    const uint32_t rowBytes = ctx->rowBytes;
    const uint32_t rowsPerStrip = ctx->rowsPerStrip;
    const uint32_t rows = bandEnd - bandTop;
    const bool rgb = ctx->bitsPerPixel == 24;
    uint32_t s = bandTop / rowsPerStrip;
    uint64_t stripEnd = ((uint64_t)s + 1) * rowsPerStrip;
    uint32_t cur = bandTop;
    uint32_t written = 0;
    while (cur < bandEnd) {
        if (s >= ctx->stripCount)
            return TIF_ERR_FORMAT;
        uint64_t position = (uint64_t)ctx->stripOffsets[s] + (uint64_t)(cur % rowsPerStrip) * rowBytes;
        if (position > UINT32_MAX)
            return TIF_ERR_FORMAT;
        const uint32_t pieceStrip = s;
        uint32_t chunkEnd = bandEnd;
        if (bandEnd > stripEnd) {
            chunkEnd = (uint32_t)stripEnd; // < bandEnd, so it fits
            s++;
            stripEnd += rowsPerStrip;
        }
        // cur < chunkEnd <= bandEnd.
        uint64_t length = (uint64_t)(chunkEnd - cur) * rowBytes;
        if (length == 0 || length > readBytes - written)
            return TIF_ERR_FORMAT;
        if (length > ra->capacity) {
            // Only a band of one row holds more than the read-ahead.
            if (chunkEnd - cur != 1)
                return TIF_ERR_FORMAT;
            uint16_t rc = ReadRowIntoBand(ctx, (uint32_t)position, band, chunkEnd == ctx->imageLength);
            if (rc != TIF_OK)
                return rc;
            written += (uint32_t)length;
            cur = chunkEnd;
            continue;
        }
        uint8_t *piece = NULL;
        uint32_t delivered = 0;
        if (!FetchPiece(ctx, ra, pieceStrip, cur, (uint32_t)position, (uint32_t)length, &piece, &delivered))
            return TIF_ERR_FORMAT;
        if (delivered < length) {
            // Only the read that ends with the image's last row may come back
            // short; the rest of it reads as zeros. The piece starts the
            // buffer and fits it, and what the buffer holds stays as read.
            if (chunkEnd != ctx->imageLength)
                return TIF_ERR_FORMAT;
            memset(piece + delivered, 0, (size_t)(length - delivered));
        }
        for (uint32_t r = cur; r < chunkEnd; r++) {
            uint8_t *dst = band + (size_t)(rows - 1 - (r - bandTop)) * stride;
            CopyRowToBand(dst, piece + (size_t)(r - cur) * rowBytes, rowBytes, rgb);
        }
        written += (uint32_t)length;
        cur = chunkEnd;
    }
    return TIF_OK;
}

uint16_t ReadUncompressedStrips(ImportContext *ctx)
{
    if (ctx->imageLength == 0 || ctx->rowsPerStrip == 0 || ctx->rowBytes == 0 || ctx->stripOffsets == NULL)
        return TIF_ERR_FORMAT;
    uint32_t stride = 0;
    if (!CheckedStride32(BandRowBytes(ctx), &stride))
        return TIF_ERR_FORMAT;
    uint32_t height = 0;
    uint16_t rc = BandHeight(ctx, stride, kMaxBandBytes, &height);
    if (rc != TIF_OK)
        return rc;
    uint32_t readBytes = 0, bandBytes = 0;
    if (!CheckedMul32(height, ctx->rowBytes, &readBytes) || !CheckedMul32(height, stride, &bandBytes))
        return TIF_ERR_ALLOC;

    ReadAhead ra = {NULL, kReadAheadBytes, 0, 0};
    ctx->readBuffer = (uint8_t *)HeapAlloc(filterHeap, 0, ra.capacity);
    if (ctx->readBuffer == NULL)
        return TIF_ERR_ALLOC;
    ra.bytes = ctx->readBuffer;
    // Zeroed once: the padding of every row stays zero for every band.
    ctx->bandBuffer = (uint8_t *)HeapAlloc(filterHeap, HEAP_ZERO_MEMORY, bandBytes);
    if (ctx->bandBuffer == NULL) {
        FreeStageBuffers(ctx);
        return TIF_ERR_ALLOC;
    }
    uint8_t *band = ctx->bandBuffer;
    ctx->bandBits = band;
    ctx->bandRows = height;
    ctx->bandBytes = bandBytes;

    const uint32_t imageLength = ctx->imageLength;
    for (uint32_t bandTop = 0; bandTop < imageLength;) {
        uint32_t rows = height;
        if (rows > imageLength - bandTop) {
            rows = imageLength - bandTop;
            ctx->bandRows = rows;
            ctx->bandBytes = rows * stride; // < bandBytes
        }
        uint32_t bandEnd = bandTop + rows;
        rc = ReadBandRows(ctx, &ra, readBytes, band, stride, bandTop, bandEnd);
        if (rc != TIF_OK)
            break;
        ctx->bandTop = bandTop;
        rc = OutputBand(ctx);
        if (rc != TIF_OK)
            break;
        bandTop = bandEnd;
    }

    FreeStageBuffers(ctx);
    return rc;
}
