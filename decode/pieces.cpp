// Tiles and planes into bands. A row of pieces is gathered into a band of
// chunky file rows, top row first, as its pieces reach; it is then drawn in
// bands of at most 32000 bytes (fewer when scaling), each turned bottom-up
// in place before it is drawn. Every piece is read once and only when its
// image needs it; every size is formed without wrapping; rows no data reach
// are zero, never bytes of an earlier row of pieces.
#include "decode/pieces.h"

#include <string.h>

#include "core/checked.h"
#include "core/heap.h"
#include "core/result_codes.h"
#include "decode/band_rows.h"
#include "decode/lzw.h"
#include "decode/piece_decode.h"
#include "decode/strip_read.h"
#include "output/band_output.h"
#include "tiff/file_io.h"

static const uint32_t kMaxBandBytes = 32000;

namespace {

struct Grid {
    uint32_t width, length;      // of a piece
    uint32_t across, down, planes;
    uint32_t pieceSamples;       // samples of a piece's pixel: 1 for planes
    uint32_t sampleBytes;        // planes: bytes of one sample
    uint32_t rowBytes;           // of a piece's row
    uint32_t stride;             // of a band row
    uint32_t bandHeight;         // rows of a drawn band
    bool predict;                // Predictor 2, undone on each piece's rows
    uint32_t inputCapacity;      // ctx->readBuffer
    uint32_t bandCapacity;       // ctx->bandBuffer
    uint32_t filled;             // rows of the band holding data (the rest zero)
    bool decodedAny;             // some piece gave a byte of its rows
    PieceBuffers buffers;
};

} // namespace

static uint16_t SetUpGrid(ImportContext *ctx, Grid *g)
{
    memset(g, 0, sizeof *g);
    g->width = ctx->tileWidth;
    g->length = ctx->tileLength < ctx->imageLength ? ctx->tileLength : ctx->imageLength;
    if (g->width == 0 || g->length == 0)
        return TIF_ERR_FORMAT;
    g->across = (uint32_t)(((uint64_t)ctx->imageWidth + g->width - 1) / g->width);
    g->down = (uint32_t)(((uint64_t)ctx->imageLength + g->length - 1) / g->length);
    g->planes = ctx->planar == 2 ? ctx->samplesPerPixel : 1;
    g->pieceSamples = ctx->planar == 2 ? 1 : ctx->samplesPerPixel;
    g->sampleBytes = ctx->bitsPerSample / 8;
    if (ctx->planar == 2 && g->sampleBytes == 0)
        return TIF_ERR_DEPTH;
    const uint64_t rowBits = (uint64_t)g->width * g->pieceSamples * ctx->bitsPerSample + 7;
    if (rowBits / 8 > UINT32_MAX || !CheckedStride32(BandRowBytes(ctx), &g->stride))
        return TIF_ERR_FORMAT;
    g->rowBytes = (uint32_t)(rowBits / 8);
    uint16_t rc = BandHeight(ctx, g->stride, kMaxBandBytes, &g->bandHeight);
    if (rc != TIF_OK)
        return rc;
    const uint32_t c = ctx->compression;
    g->predict = ctx->predictor == 2 && (c == 5 || c == 8 || c == 32946);
    // Differencing is defined here on 8- and 16-bit samples.
    if (g->predict && ctx->bitsPerSample != 8 && ctx->bitsPerSample != 16)
        return TIF_ERR_COMPRESSION;
    return TIF_OK;
}

// Grows a buffer of the context to needed bytes, keeping its first keep bytes.
static bool Grow(uint8_t **buffer, uint32_t *capacity, uint64_t needed, uint32_t keep)
{
    if (needed <= *capacity)
        return true;
    if (needed > UINT32_MAX)
        return false;
    // Doubling, so that a band that grows piece by piece is copied a few times only.
    uint64_t size = (uint64_t)*capacity * 2 > needed ? (uint64_t)*capacity * 2 : needed;
    if (size > UINT32_MAX)
        size = needed;
    uint8_t *grown = (uint8_t *)HeapAlloc(filterHeap, 0, (uint32_t)size);
    if (grown == NULL)
        return false;
    if (keep)
        memcpy(grown, *buffer, keep);
    HeapFree(filterHeap, 0, *buffer);
    *buffer = grown;
    *capacity = (uint32_t)size;
    return true;
}

// Makes the band's first rows rows hold data: rows beyond those filled so far
// are cleared as they are added.
static uint16_t ReachRows(ImportContext *ctx, Grid *g, uint32_t rows)
{
    if (rows <= g->filled)
        return TIF_OK;
    const uint64_t kept = (uint64_t)g->filled * g->stride; // below an earlier product, so it fits
    if (!Grow(&ctx->bandBuffer, &g->bandCapacity, (uint64_t)rows * g->stride, (uint32_t)kept))
        return TIF_ERR_ALLOC;
    memset(ctx->bandBuffer + kept, 0, (size_t)((uint64_t)rows * g->stride - kept));
    g->filled = rows;
    return TIF_OK;
}

// TIFF 6.0 Predictor 2 on a piece's rows: each sample is the sum of the
// differences before it in its row, sample by sample; 16-bit samples in the
// file's byte order, modulo 2^16.
static void UndoDifferencing(const ImportContext *ctx, const Grid *g, uint8_t *rows, uint32_t count)
{
    const uint32_t samples = g->pieceSamples;
    const bool big = ctx->bigEndian != 0;
    for (uint32_t r = 0; r < count; r++) {
        uint8_t *row = rows + (size_t)r * g->rowBytes;
        if (ctx->bitsPerSample == 8) {
            for (uint32_t k = samples; k < g->rowBytes; k++)
                row[k] = (uint8_t)(row[k] + row[k - samples]);
            continue;
        }
        const uint32_t values = g->rowBytes / 2;
        for (uint32_t k = samples; k < values; k++) {
            uint8_t *p = row + 2 * (size_t)k, *q = p - 2 * (size_t)samples;
            uint32_t v = big ? (uint32_t)(p[0] << 8 | p[1]) + (uint32_t)(q[0] << 8 | q[1])
                             : (uint32_t)(p[1] << 8 | p[0]) + (uint32_t)(q[1] << 8 | q[0]);
            p[big ? 0 : 1] = (uint8_t)(v >> 8);
            p[big ? 1 : 0] = (uint8_t)v;
        }
    }
}

// Places count decoded rows of the piece in column col of plane plane into
// the band's top rows.
static void PlaceRows(const ImportContext *ctx, const Grid *g, const uint8_t *rows, uint32_t count, uint32_t col,
                      uint32_t plane)
{
    const uint64_t firstPixel = (uint64_t)col * g->width; // < imageWidth
    const uint32_t pixels = (uint32_t)(ctx->imageWidth - firstPixel < g->width ? ctx->imageWidth - firstPixel
                                                                              : g->width);
    uint8_t *band = ctx->bandBuffer;
    for (uint32_t r = 0; r < count; r++) {
        const uint8_t *src = rows + (size_t)r * g->rowBytes;
        uint8_t *dst = band + (size_t)r * g->stride;
        if (g->planes == 1) {
            // The width is a multiple of 16 pixels, so the piece starts on a byte.
            const uint64_t start = firstPixel * ctx->bitsPerPixel / 8;
            const uint64_t bytes = ((uint64_t)pixels * ctx->bitsPerPixel + 7) / 8;
            memcpy(dst + start, src, (size_t)bytes);
            continue;
        }
        const uint32_t sb = g->sampleBytes, spp = ctx->samplesPerPixel;
        uint8_t *at = dst + (size_t)(firstPixel * spp + plane) * sb;
        for (uint32_t x = 0; x < pixels; x++, src += sb, at += (size_t)spp * sb) {
            at[0] = src[0];
            if (sb == 2)
                at[1] = src[1];
        }
    }
}

// Reads piece index, whose rows rows lie inside the image, into the input
// buffer, decodes it and places what it holds in the band.
static uint16_t DrawPieceIntoBand(ImportContext *ctx, Grid *g, uint32_t index, uint32_t rows, uint32_t col,
                                  uint32_t plane)
{
    const uint32_t offset = ctx->stripOffsets[index];
    uint32_t n = ctx->stripByteCounts[index];
    // The file holds every byte the count names, as for a strip; bytes beyond
    // the longest coding of the piece's rows in the image are not read.
    if (!FileHolds(ctx, offset, n))
        return TIF_ERR_FORMAT;
    const uint64_t longest = LongestPieceCoding(ctx, g->rowBytes, g->width, rows);
    if (n > longest)
        n = (uint32_t)longest;
    // The decoding may run past the rows inside the image (an edge tile holds
    // rows below it) by one LZW string, so that the string that ends the last
    // of them is not dropped for crossing the capacity.
    const uint64_t claim = (uint64_t)rows * g->rowBytes;
    uint64_t capacity = PieceReach(ctx, n, g->rowBytes);
    if (capacity > claim + kLzwTableSize)
        capacity = claim + kLzwTableSize;
    if (g->rowBytes != 0)
        capacity = (capacity + g->rowBytes - 1) / g->rowBytes * g->rowBytes;
    // The input holds the pad byte, and whole rows for uncompressed pieces.
    const uint64_t inputBytes = (uint64_t)n + 1 > capacity ? (uint64_t)n + 1 : capacity;
    if (capacity > UINT32_MAX - 64 || !Grow(&ctx->readBuffer, &g->inputCapacity, inputBytes, 0))
        return TIF_ERR_ALLOC;
    uint32_t delivered = 0;
    if (!SeekTo(ctx, offset) || !ReadStripBytes(ctx, ctx->readBuffer, n, &delivered) || delivered != n)
        return TIF_ERR_FORMAT;
    ctx->readBuffer[n] = 0;

    uint8_t *decoded = NULL;
    uint32_t produced = 0;
    uint16_t rc = DecodePiece(ctx, &g->buffers, ctx->readBuffer, n, g->rowBytes, g->width, (uint32_t)capacity,
                              &decoded, &produced);
    if (rc != TIF_OK)
        return rc;
    if (produced > claim)
        produced = (uint32_t)claim;
    if (g->rowBytes == 0 || produced == 0)
        return TIF_OK;
    g->decodedAny = true;
    // A row the piece fills in part reads as if the rest were zero.
    const uint32_t count = (uint32_t)(((uint64_t)produced + g->rowBytes - 1) / g->rowBytes); // <= rows
    memset(decoded + produced, 0, (size_t)((uint64_t)count * g->rowBytes - produced));
    if (g->predict)
        UndoDifferencing(ctx, g, decoded, count);
    rc = ReachRows(ctx, g, count);
    if (rc != TIF_OK)
        return rc;
    PlaceRows(ctx, g, decoded, count, col, plane);
    return TIF_OK;
}

// Turns rows [first, first + count) of the band bottom-up, in place.
static void TurnRows(uint8_t *band, uint32_t stride, uint32_t first, uint32_t count)
{
    for (uint32_t i = 0, j = count - 1; i < j; i++, j--) {
        uint8_t *a = band + (size_t)(first + i) * stride, *b = band + (size_t)(first + j) * stride;
        for (uint32_t k = 0; k < stride; k++) {
            uint8_t t = a[k];
            a[k] = b[k];
            b[k] = t;
        }
    }
}

// Draws the band of the row of pieces at top, rows rows: the rows its pieces
// filled in bands, then the rest as one zero pixel repeated.
static uint16_t DrawBand(ImportContext *ctx, Grid *g, uint32_t top, uint32_t rows)
{
    for (uint32_t first = 0; first < g->filled;) {
        const uint32_t count = g->filled - first < g->bandHeight ? g->filled - first : g->bandHeight;
        TurnRows(ctx->bandBuffer, g->stride, first, count);
        ctx->bandBits = ctx->bandBuffer + (size_t)first * g->stride;
        ctx->bandTop = top + first;
        ctx->bandRows = count;
        ctx->bandBytes = count * g->stride; // within the band's rows
        uint16_t rc = OutputBand(ctx);
        if (rc != TIF_OK)
            return rc;
        first += count;
    }
    if (g->filled == rows)
        return TIF_OK;
    // What was drawn is no longer needed: the band's first 4 bytes become the zero pixel.
    const uint32_t drawn = g->filled;
    if (!Grow(&ctx->bandBuffer, &g->bandCapacity, g->stride < 4 ? 4 : g->stride, 0))
        return TIF_ERR_ALLOC;
    memset(ctx->bandBuffer, 0, 4);
    ctx->bandBits = ctx->bandBuffer;
    ctx->bandBytes = 4;
    uint32_t pieceRows = UINT32_MAX;
    if ((ctx->options & kOptionScale) && ScaledBandLimit(ctx, &pieceRows) != TIF_OK)
        pieceRows = UINT32_MAX; // zoomNum 0: no band reaches a device row
    return OutputRepeatedPixel(ctx, top + drawn, rows - drawn, pieceRows);
}

uint16_t DecodePieceGrid(ImportContext *ctx)
{
    if (ctx->stripOffsets == NULL || ctx->stripByteCounts == NULL || ctx->imageLength == 0 || ctx->imageWidth == 0)
        return TIF_ERR_FORMAT;
    Grid g;
    uint16_t rc = SetUpGrid(ctx, &g);
    if (rc != TIF_OK)
        return rc;
    // Named by the directory: every piece has an offset and a count.
    const uint64_t pieces = (uint64_t)g.across * g.down * g.planes;
    if (pieces > ctx->stripCount || pieces > ctx->stripByteCountsCount)
        return TIF_ERR_FORMAT;

    for (uint32_t r = 0; r < g.down && rc == TIF_OK; r++) {
        const uint32_t top = r * g.length; // below imageLength
        const uint32_t rows = ctx->imageLength - top < g.length ? ctx->imageLength - top : g.length;
        g.filled = 0;
        for (uint32_t p = 0; p < g.planes && rc == TIF_OK; p++) {
            for (uint32_t c = 0; c < g.across && rc == TIF_OK; c++) {
                // pieces fits 32 bits (at most stripCount), and so does every index.
                const uint32_t index = (p * g.down + r) * g.across + c;
                rc = DrawPieceIntoBand(ctx, &g, index, rows, c, p);
            }
        }
        if (rc == TIF_OK)
            rc = DrawBand(ctx, &g, top, rows);
    }
    // As for strips: a Deflate or JPEG image of which no piece gives a byte
    // (every stream corrupt) draws nothing of the file.
    if (rc == TIF_OK && IsStreamCoding(ctx->compression) && !g.decodedAny)
        rc = TIF_ERR_FORMAT;
    FreeStageBuffers(ctx);
    return rc;
}
