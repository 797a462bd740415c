// Uncompressed strips (Compression 1) into bands: each band's rows are read
// straight from wherever the strips place them, one seek and one read per strip
// piece, and stored bottom-up for OutputBand. A band holds at most 32000 bytes
// of bits (fewer when scaling); every byte handed on is read or zero.
#include "decode/uncompressed.h"

#include <string.h>

#include "decode/band_rows.h"
#include "decode/strip_read.h"
#include "filter/checked.h"
#include "filter/filter.h"
#include "filter/result_codes.h"
#include "output/band_output.h"
#include "tiff/file_io.h"

static const uint32_t kMaxBandBytes = 32000;

// Reads image rows [bandTop, bandEnd) into read, rowBytes each, top row first.
static uint16_t ReadBandRows(ImportContext *ctx, uint8_t *read, uint32_t capacity, uint32_t bandTop,
                             uint32_t bandEnd)
{
    const uint32_t rowBytes = ctx->rowBytes;
    const uint32_t rowsPerStrip = ctx->rowsPerStrip;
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
        uint32_t chunkEnd = bandEnd;
        if (bandEnd > stripEnd) {
            chunkEnd = (uint32_t)stripEnd; // < bandEnd, so it fits
            s++;
            stripEnd += rowsPerStrip;
        }
        if (!SeekTo(ctx, (uint32_t)position))
            return TIF_ERR_FORMAT;
        // cur < chunkEnd <= bandEnd, and the band's rows fit the read buffer.
        uint64_t length = (uint64_t)(chunkEnd - cur) * rowBytes;
        if (length == 0 || length > capacity - written)
            return TIF_ERR_FORMAT;
        uint32_t delivered = 0;
        if (!ReadStripBytes(ctx, read + written, (uint32_t)length, &delivered))
            delivered = 0;
        if (delivered < length) {
            // Only the read that ends with the image's last row may come back short.
            if (chunkEnd != ctx->imageLength)
                return TIF_ERR_FORMAT;
            memset(read + written + delivered, 0, (size_t)(length - delivered));
        }
        written += (uint32_t)length;
        cur = chunkEnd;
    }
    return TIF_OK;
}

// The band's rows in bottom-up order, a stride apart; 24-bit pixels become
// blue, green, red. Bytes beyond rowBytes in each row are never written.
static void StoreBandBottomUp(const ImportContext *ctx, const uint8_t *read, uint8_t *band, uint32_t rows,
                              uint32_t stride)
{
    const uint32_t rowBytes = ctx->rowBytes;
    for (uint32_t i = 0; i < rows; i++) {
        const uint8_t *src = read + (size_t)i * rowBytes;
        uint8_t *dst = band + (size_t)(rows - 1 - i) * stride;
        CopyRowToBand(dst, src, rowBytes, ctx->bitsPerPixel == 24);
    }
}

uint16_t ReadUncompressedStrips(ImportContext *ctx)
{
    if (ctx->imageLength == 0 || ctx->rowsPerStrip == 0 || ctx->rowBytes == 0 || ctx->stripOffsets == NULL)
        return TIF_ERR_FORMAT;
    uint32_t stride = 0;
    if (!CheckedStride32(ctx->rowBytes, &stride))
        return TIF_ERR_FORMAT;
    uint32_t height = 0;
    uint16_t rc = BandHeight(ctx, stride, kMaxBandBytes, &height);
    if (rc != TIF_OK)
        return rc;
    uint32_t readBytes = 0, bandBytes = 0;
    if (!CheckedMul32(height, ctx->rowBytes, &readBytes) || !CheckedMul32(height, stride, &bandBytes))
        return TIF_ERR_ALLOC;

    uint8_t *read = (uint8_t *)HeapAlloc(filterHeap, 0, readBytes);
    if (read == NULL)
        return TIF_ERR_ALLOC;
    // Zeroed once: the padding of every row stays zero for every band.
    uint8_t *band = (uint8_t *)HeapAlloc(filterHeap, HEAP_ZERO_MEMORY, bandBytes);
    if (band == NULL) {
        HeapFree(filterHeap, 0, read);
        return TIF_ERR_ALLOC;
    }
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
        rc = ReadBandRows(ctx, read, readBytes, bandTop, bandEnd);
        if (rc != TIF_OK)
            break;
        StoreBandBottomUp(ctx, read, band, rows, stride);
        ctx->bandTop = bandTop;
        rc = OutputBand(ctx);
        if (rc != TIF_OK)
            break;
        bandTop = bandEnd;
    }

    HeapFree(filterHeap, 0, read);
    HeapFree(filterHeap, 0, band);
    return rc;
}
