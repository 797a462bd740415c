// A piece's coded bytes into rows, for every compression the image may have:
// uncompressed, PackBits and Modified Huffman rows, LZW. No decoder writes
// beyond capacity bytes of rows, nor reads beyond the piece's n bytes (and its
// pad byte).
#include "decode/piece_decode.h"

#include <string.h>

#include "core/heap.h"
#include "core/result_codes.h"
#include "decode/modified_huffman.h"
#include "decode/run_length.h"

enum : uint32_t { kUncompressed = 1, kModifiedHuffman = 2, kLzw = 5, kPackBits = 32773 };

uint64_t LongestPieceCoding(const ImportContext *ctx, uint32_t rowBytes, uint32_t width, uint32_t rows)
{
    const uint64_t bytes = (uint64_t)rowBytes * rows;
    switch (ctx->compression) {
    case kModifiedHuffman:
        return 4 * ((uint64_t)width + 1) * rows;
    case kPackBits:
        return (2 * (uint64_t)rowBytes + 2) * rows;
    case kLzw: {
        uint32_t longest;
        return bytes <= UINT32_MAX && UncountedInputCapacity((uint32_t)bytes, &longest) ? longest : UINT64_MAX;
    }
    default:
        return bytes;
    }
}

uint64_t PieceReach(const ImportContext *ctx, uint32_t n, uint32_t rowBytes)
{
    switch (ctx->compression) {
    case kModifiedHuffman:
        return (uint64_t)n * rowBytes; // every row takes at least a byte
    case kPackBits:
        return 64 * ((uint64_t)n + 2); // two bytes repeat one at most 128 times
    case kLzw:
        return ExpansionBound(n);
    default:
        return n;
    }
}

// PackBits or Modified Huffman rows, decoded in the work buffer after a copy
// of the coded bytes, row by row until the rows or the bytes run out.
static uint16_t DecodeRunLengthPiece(ImportContext *ctx, PieceBuffers *buffers, const uint8_t *in, uint32_t n,
                                     uint32_t rowBytes, uint32_t width, uint32_t capacity, uint8_t **out,
                                     uint32_t *produced)
{
    const uint64_t needed = (uint64_t)n + capacity;
    if (needed > UINT32_MAX)
        return TIF_ERR_ALLOC;
    if (needed > buffers->workCapacity) {
        HeapFree(filterHeap, 0, ctx->workBuffer);
        ctx->workBuffer = (uint8_t *)HeapAlloc(filterHeap, 0, (uint32_t)needed);
        buffers->workCapacity = ctx->workBuffer ? (uint32_t)needed : 0;
        if (!ctx->workBuffer)
            return TIF_ERR_ALLOC;
    }
    uint8_t *base = ctx->workBuffer;
    memcpy(base, in, n);
    const bool huffman = ctx->compression == kModifiedHuffman;
    const RowDecoder decodeRow = huffman ? DecodeModifiedHuffmanRow : DecodePackBitsRow;
    const uint32_t rowWidth = huffman ? width : rowBytes;
    uint32_t position = 0, done = 0;
    for (uint32_t at = 0; rowBytes != 0 && capacity - at >= rowBytes; at += rowBytes) {
        const uint32_t start = position;
        int32_t result = decodeRow(base, &position, n + at, n - position, rowWidth);
        if (result == 0)
            break; // the piece ends here; the rows after it read as zero
        if (result != (int32_t)rowWidth || position < start || position > n)
            return TIF_ERR_FORMAT;
        done = at + rowBytes;
    }
    *out = base + n;
    *produced = done;
    return TIF_OK;
}

uint16_t DecodePiece(ImportContext *ctx, PieceBuffers *buffers, uint8_t *in, uint32_t n, uint32_t rowBytes,
                     uint32_t width, uint32_t capacity, uint8_t **out, uint32_t *produced)
{
    switch (ctx->compression) {
    case kUncompressed:
        *out = in;
        *produced = n < capacity ? n : capacity;
        return TIF_OK;
    case kModifiedHuffman:
    case kPackBits:
        return DecodeRunLengthPiece(ctx, buffers, in, n, rowBytes, width, capacity, out, produced);
    case kLzw:
        return ExpandLzwPiece(ctx, in, n, capacity, &buffers->lzw, out, produced);
    default:
        return TIF_ERR_COMPRESSION;
    }
}
