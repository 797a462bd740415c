// A piece's coded bytes into rows, for every compression the image may have:
// uncompressed, PackBits and Modified Huffman rows, LZW, and with the
// extension's compressions Deflate and JPEG, through the strips' own
// decoders. No decoder writes beyond capacity bytes of rows (and the slack its
// library is given), nor reads beyond the piece's n bytes (and its pad byte).
#include "decode/piece_decode.h"

#include <string.h>

#include "core/heap.h"
#include "core/result_codes.h"
#include "decode/deflate.h"
#include "decode/jpeg.h"
#include "decode/modified_huffman.h"
#include "decode/run_length.h"

enum : uint32_t {
    kUncompressed = 1,
    kModifiedHuffman = 2,
    kLzw = 5,
    kJpeg = 7,
    kDeflate = 8,
    kAdobeDeflate = 32946,
    kPackBits = 32773
};

uint64_t LongestPieceCoding(const ImportContext *ctx, uint32_t rowBytes, uint32_t width, uint32_t rows)
{
    const uint64_t bytes = (uint64_t)rowBytes * rows;
    const uint32_t pieceRows = ctx->tileLength < ctx->imageLength ? ctx->tileLength : ctx->imageLength;
    const uint64_t whole = (uint64_t)rowBytes * pieceRows;
    switch (ctx->compression) {
    case kModifiedHuffman:
        return 4 * ((uint64_t)width + 1) * rows;
    case kPackBits:
        return (2 * (uint64_t)rowBytes + 2) * rows;
    case kLzw: {
        uint32_t longest;
        return bytes <= UINT32_MAX && UncountedInputCapacity((uint32_t)bytes, &longest) ? longest : UINT64_MAX;
    }
    // Neither coding has a longest form (a Deflate stream may hold empty
    // blocks, a JPEG stream markers); these are beyond what any encoder
    // writes of all the piece's rows (an edge tile codes those below the
    // image too, and a Deflate stream cut short gives nothing). Deflate:
    // stored blocks cost 5 bytes in 65535, a Huffman code at most 15 bits a
    // byte, a block's tables some 300 bytes. JPEG: at most 27 bits a
    // coefficient (3.4 bytes a sample) and the tables a stream may hold.
    case kDeflate:
    case kAdobeDeflate:
        return 2 * whole + 1024;
    case kJpeg:
        return 4 * whole + 4096;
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
    case kJpeg:
        return JpegBound(n);
    case kDeflate:
    case kAdobeDeflate:
        return InflateBound(n);
    default:
        return n;
    }
}

// Grows the work buffer to needed bytes, at least one, so that it is there
// for an empty piece too; its contents are not kept.
static uint16_t GrowWorkBuffer(ImportContext *ctx, PieceBuffers *buffers, uint64_t needed)
{
    if (needed == 0)
        needed = 1;
    if (needed > UINT32_MAX)
        return TIF_ERR_ALLOC;
    if (needed > buffers->workCapacity) {
        HeapFree(filterHeap, 0, ctx->workBuffer);
        ctx->workBuffer = (uint8_t *)HeapAlloc(filterHeap, 0, (uint32_t)needed);
        buffers->workCapacity = ctx->workBuffer ? (uint32_t)needed : 0;
        if (!ctx->workBuffer)
            return TIF_ERR_ALLOC;
    }
    return TIF_OK;
}

// PackBits or Modified Huffman rows, decoded in the work buffer after a copy
// of the coded bytes, row by row until the rows or the bytes run out.
static uint16_t DecodeRunLengthPiece(ImportContext *ctx, PieceBuffers *buffers, const uint8_t *in, uint32_t n,
                                     uint32_t rowBytes, uint32_t width, uint32_t capacity, uint8_t **out,
                                     uint32_t *produced)
{
    uint16_t rc = GrowWorkBuffer(ctx, buffers, (uint64_t)n + capacity);
    if (rc != TIF_OK)
        return rc;
    uint8_t *base = ctx->workBuffer;
    memcpy(base, in, n);
    const bool huffman = ctx->compression == kModifiedHuffman;
    const RowDecoder decodeRow = huffman ? DecodeModifiedHuffmanRow : DecodePackBitsRow;
    const uint32_t rowWidth = huffman ? width : rowBytes;
    uint32_t position = 0, done = 0;
    for (uint32_t at = 0; rowBytes != 0 && capacity - at >= rowBytes; at += rowBytes) {
        const uint32_t start = position;
        int32_t result = decodeRow(base, &position, n + at, n - position, rowWidth, NULL);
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

// A Deflate piece, inflated into the work buffer and cut at capacity.
static uint16_t InflatePiece(ImportContext *ctx, PieceBuffers *buffers, const uint8_t *in, uint32_t n,
                             uint32_t capacity, uint8_t **out, uint32_t *produced)
{
    *produced = 0;
    uint16_t rc = GrowWorkBuffer(ctx, buffers, (uint64_t)capacity + kInflateSlack);
    if (rc != TIF_OK)
        return rc;
    *out = ctx->workBuffer;
    return InflateRows(ctx, in, n, ctx->workBuffer, capacity, produced);
}

// A JPEG piece, decoded top row first into the work buffer in the file's
// sample order (the band's converter makes the bitmap's): the stream is as
// wide as the piece, of its samples, and cut at capacity's rows.
static uint16_t DecodeJpegPiece(ImportContext *ctx, PieceBuffers *buffers, const uint8_t *in, uint32_t n,
                                uint32_t rowBytes, uint32_t width, uint32_t capacity, uint8_t **out,
                                uint32_t *produced)
{
    *produced = 0;
    if (!JpegLayoutSupported(ctx))
        return TIF_ERR_COMPRESSION;
    uint16_t rc = GrowWorkBuffer(ctx, buffers, capacity);
    if (rc != TIF_OK || rowBytes == 0)
        return rc;
    *out = ctx->workBuffer;
    const uint32_t components = ctx->planar == 2 ? 1 : ctx->samplesPerPixel;
    uint32_t decoded = 0;
    rc = DecodeJpegRows(ctx, in, n, ctx->workBuffer, rowBytes, width, capacity / rowBytes, components, false,
                        &decoded);
    *produced = decoded * rowBytes; // decoded <= capacity / rowBytes
    return rc;
}

bool IsStreamCoding(uint32_t compression)
{
    return compression == kDeflate || compression == kAdobeDeflate || compression == kJpeg;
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
    case kDeflate:
    case kAdobeDeflate:
        return InflatePiece(ctx, buffers, in, n, capacity, out, produced);
    case kJpeg:
        return DecodeJpegPiece(ctx, buffers, in, n, rowBytes, width, capacity, out, produced);
    default:
        return TIF_ERR_COMPRESSION;
    }
}
