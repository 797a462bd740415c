// The run-length strip driver for PackBits and Modified Huffman: strips are read
// through one read window, each row is decoded straight into its slot of a
// bottom-up band, and full bands (and a last partial one) go to OutputBand.
// One work buffer per image; every byte of a band handed on is decoded or zero.
#include "decode/run_length.h"

#include <string.h>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "core/checked.h"
#include "core/heap.h"
#include "core/result_codes.h"
#include "core/work_tally.h"
#include "decode/band_rows.h"
#include "decode/modified_huffman.h"
#include "decode/strip_read.h"
#include "output/band_output.h"
#include "tiff/file_io.h"

enum : uint32_t {
    kMaxBandBytes = 50000,
    kCompressionModifiedHuffman = 2,
    kCompressionPackBits = 32773,
};

// 16 bytes of a run, and the choice between a literal's bytes and a fill.
#if defined(__x86_64__)
typedef __m128i Piece;
static inline Piece LoadPiece(const uint8_t *p) { return _mm_loadu_si128((const __m128i *)p); }
static inline void StorePiece(uint8_t *p, Piece v) { _mm_storeu_si128((__m128i *)p, v); }
static inline Piece PieceFill(uint8_t b) { return _mm_set1_epi8((char)b); }
static inline Piece PieceMask(uint32_t all) { return _mm_set1_epi32((int)all); }
static inline Piece PickPiece(Piece literal, Piece fill, Piece mask)
{
    return _mm_or_si128(_mm_andnot_si128(mask, literal), _mm_and_si128(mask, fill));
}
#else
struct Piece {
    uint64_t lo, hi;
};
static inline Piece LoadPiece(const uint8_t *p)
{
    Piece v;
    memcpy(&v.lo, p, 8);
    memcpy(&v.hi, p + 8, 8);
    return v;
}
static inline void StorePiece(uint8_t *p, Piece v)
{
    memcpy(p, &v.lo, 8);
    memcpy(p + 8, &v.hi, 8);
}
static inline Piece PieceFill(uint8_t b) { return Piece{b * 0x0101010101010101ull, b * 0x0101010101010101ull}; }
static inline Piece PieceMask(uint32_t all) { return Piece{0ull - (all & 1), 0ull - (all & 1)}; }
static inline Piece PickPiece(Piece literal, Piece fill, Piece mask)
{
    return Piece{(literal.lo & ~mask.lo) | (fill.lo & mask.lo), (literal.hi & ~mask.hi) | (fill.hi & mask.hi)};
}
#endif
enum : uint32_t { kPieceBytes = 16, kQuickRun = 64 };

int32_t DecodePackBitsRow(uint8_t *base, uint32_t *position, uint32_t outputOffset, uint32_t available,
                          uint32_t width)
{
    const uint8_t *const in = base + *position;
    const uint8_t *const inEnd = in + available;
    const uint8_t *at = in;
    uint8_t *out = base + outputOffset;
    uint8_t *const outEnd = out + width;
    for (;;) {
        // Runs of up to kQuickRun bytes with that much row and input ahead, as
        // photographs give them, without a branch on the run's kind: a
        // literal's bytes and a repeat's fill are both formed and the header's
        // sign picks one. Bytes stored beyond the run are rewritten by the runs
        // that follow it in this row. The next header's address is the one
        // chain from run to run: a load, a sign test, a select and an add.
        while ((uint32_t)(outEnd - out) >= kQuickRun && (uint32_t)(inEnd - at) > kQuickRun) {
            const int32_t h = (int8_t)at[0];
            const int32_t repeat = h >> 31; // all ones for a repeat
            const uint32_t n = (uint32_t)((h ^ repeat) - repeat) + 1; // |h| + 1; 129 for -128
            const Piece pick = PieceMask((uint32_t)repeat), fill = PieceFill(at[1]);
            if (n > kQuickRun) {
                if (n > 2 * kQuickRun || (uint32_t)(outEnd - out) < 2 * kQuickRun ||
                    (uint32_t)(inEnd - at) <= 2 * kQuickRun)
                    break;
                for (uint32_t k = 0; k < 2 * kQuickRun; k += kPieceBytes)
                    StorePiece(out + k, PickPiece(LoadPiece(at + 1 + k), fill, pick));
            } else {
                for (uint32_t k = 0; k < kQuickRun; k += kPieceBytes)
                    StorePiece(out + k, PickPiece(LoadPiece(at + 1 + k), fill, pick));
            }
            const uint32_t literal = h < 0 ? 0u : (uint32_t)h; // a literal takes 1 + n bytes, a repeat 2
            at += 2 + literal;
            out += n;
        }
        const uint32_t widthLeft = (uint32_t)(outEnd - out);
        if (widthLeft == 0)
            break;
        // One run at a time, with every check. A run is a header byte and at
        // least one more.
        const uint32_t inLeft = (uint32_t)(inEnd - at);
        if (inLeft < 2)
            return 0;
        const int32_t h = (int8_t)at[0];
        if (h >= 0) {
            uint32_t n = (uint32_t)h + 1;
            // Missing input first: a cut-off literal is retried after a reload.
            if (n > inLeft - 1)
                return 0;
            if (n > widthLeft)
                return -1;
            const uint8_t *from = at + 1;
            // Whole 16-byte pieces when the row and the input both reach past
            // the last one: the bytes beyond the run are rewritten by the runs
            // that follow it in this row, and a row that fails is never drawn.
            uint32_t pieces = (n + 15) & ~15u;
            if (pieces <= widthLeft && pieces <= inLeft - 1) {
                for (uint32_t i = 0; i < pieces; i += 16)
                    memcpy(out + i, from + i, 16);
            } else {
                memcpy(out, from, n);
            }
            at += 1 + n;
            out += n;
        } else if (h != -128) {
            uint32_t n = (uint32_t)(1 - h);
            if (n > widthLeft)
                return -1;
            uint32_t pieces = (n + 15) & ~15u;
            if (pieces <= widthLeft) {
                const uint64_t fill = at[1] * 0x0101010101010101ull;
                for (uint32_t i = 0; i < pieces; i += 16) {
                    memcpy(out + i, &fill, 8);
                    memcpy(out + i + 8, &fill, 8);
                }
            } else {
                memset(out, at[1], n);
            }
            at += 2;
            out += n;
        } else {
            at += 1; // TIFF 6.0 PackBits: a header of -128 is a no-op
        }
    }
    *position += (uint32_t)(at - in);
    return (int32_t)width;
}

// The longest coding a row of this width takes (no-op headers and empty runs
// aside): PackBits at worst spends two bytes per byte (one-byte literals);
// Modified Huffman at worst a terminating and a make-up code of 13 bits per
// pixel, plus extended make-ups for long runs, well within 4 bytes per pixel.
static uint64_t LongestRowCoding(const ImportContext *ctx)
{
    return ctx->compression == kCompressionModifiedHuffman ? 4 * ((uint64_t)ctx->imageWidth + 1)
                                                           : 2 * (uint64_t)ctx->rowBytes + 2;
}

// The read window holds the longest coded row of this width, but never more
// than the file holds (no row's coding can be longer) and never less than
// kReadWindowSize. So no valid row is refused for its width, and a wide claim
// in a short file sizes no large window. *held gets the bytes the file was
// found to hold, up to that longest coding.
static void WindowSize(ImportContext *ctx, uint32_t *size, uint32_t *held)
{
    uint64_t worst = LongestRowCoding(ctx);
    if (worst > UINT32_MAX)
        worst = UINT32_MAX;
    *held = FileBytesUpTo(ctx, 0, (uint32_t)worst);
    *size = *held < kReadWindowSize ? (uint32_t)kReadWindowSize : *held;
}

// The coded bytes the row decoders advance over, against what the file and the
// image justify. In a sound file every coded byte belongs to one row, so an
// image consumes at most the file; strips that share rows (several naming one
// blank row) add a few bytes per row. Rows padded with no-op headers or empty
// run pairs, named by many strips, would otherwise cost the padding per strip.
struct CodedBudget {
    uint64_t consumed;  // coded bytes advanced over, failed attempts included
    uint64_t pixels;    // pixels of the rows completed
    uint64_t fileBytes; // the file's size, or until sizeKnown a lower bound of it
    bool sizeKnown;
};

static const uint64_t kCodedSlack = 1u << 20;

// True while the bytes consumed are within 2 x the file + 2 x the pixels
// decoded + 1 MiB. The file's size is found only once that bound with its
// lower bound is passed, so sound files pay no probes for it.
static bool WithinCodedBudget(ImportContext *ctx, CodedBudget *b)
{
    if (b->consumed <= 2 * b->fileBytes + 2 * b->pixels + kCodedSlack)
        return true;
    if (b->sizeKnown)
        return false;
    b->fileBytes = FileBytesUpTo(ctx, 0, 0x80000000u); // no offset at or above 2^31 is reachable
    b->sizeKnown = true;
    return b->consumed <= 2 * b->fileBytes + 2 * b->pixels + kCodedSlack;
}

// File red, green, blue become blue, green, red in each of the band's rows.
static void ExchangeRedBlue(uint8_t *rows, uint32_t count, uint32_t stride, uint32_t rowBytes)
{
    for (uint32_t i = 0; i < count; i++)
        ExchangeRedBlueInRow(rows + (size_t)i * stride, rowBytes);
}

namespace {

struct Window {
    uint32_t size;       // bytes of the read window at the start of the work buffer
    uint32_t loadOffset; // file offset of the window's first byte
    uint32_t position;   // window offset of the next row's first coded byte
    uint32_t available;  // coded bytes from position to the end of the loaded data
    uint32_t loaded;     // bytes the window holds from loadOffset on
    uint32_t asked;      // bytes the last load asked for
};

} // namespace

// Reads want bytes (at most the window's size) into the window from the file
// at fileOffset, or fewer at the end of the file.
static uint16_t LoadWindow(ImportContext *ctx, uint8_t *work, Window *w, uint64_t fileOffset, uint64_t want)
{
    if (fileOffset > UINT32_MAX || !SeekTo(ctx, (uint32_t)fileOffset))
        return TIF_ERR_FORMAT;
    const uint32_t asked = want < w->size ? (uint32_t)want : w->size;
    uint32_t delivered = 0;
    // A short read near the end of the file is not a failure.
    if (!ReadStripBytes(ctx, work, asked, &delivered) || delivered > asked)
        return TIF_ERR_FORMAT;
    w->loadOffset = (uint32_t)fileOffset;
    w->position = 0;
    w->available = delivered;
    w->loaded = delivered;
    w->asked = asked;
    return TIF_OK;
}

// Positions the window at a strip's first coded byte. When the last load holds
// that byte (strips stored back to back), decoding goes on from there without a
// read: a row that then runs past the loaded bytes returns 0 and is decoded again
// from a fresh load at its first byte, exactly as after a load at the strip, so
// only the number of reads changes, never a row's result. A load asks for no
// more than the longest coding of the rows still to come from the strip, so
// strips that lie apart cost no more reading than their rows.
static uint16_t StartStrip(ImportContext *ctx, uint8_t *work, Window *w, uint64_t fileOffset, uint64_t want)
{
    if (fileOffset >= w->loadOffset && fileOffset - w->loadOffset < w->loaded) {
        w->position = (uint32_t)(fileOffset - w->loadOffset);
        w->available = w->loaded - w->position;
        return TIF_OK;
    }
    return LoadWindow(ctx, work, w, fileOffset, want);
}

// The strip walk: rows fill the band from its last slot to its first, so the
// band area holds them bottom-up. Returns with *free the slots not yet filled.
static uint16_t DecodeStrips(ImportContext *ctx, uint8_t *work, Window *w, RowDecoder decodeRow, uint32_t width,
                             uint32_t stride, uint32_t height, CodedBudget *budget, uint32_t *freeSlots,
                             uint32_t *rowsOutput)
{
    const uint64_t longestRow = LongestRowCoding(ctx);
    uint32_t rowsLeft = ctx->imageLength;
    uint32_t free = height;
    for (uint32_t strip = 0; strip < ctx->stripCount && rowsLeft > 0; strip++) {
        // Every strip is read from its own offset; bytes after its last row are never used.
        uint32_t stripRowsLeft = ctx->rowsPerStrip;
        uint64_t want = (uint64_t)(stripRowsLeft < rowsLeft ? stripRowsLeft : rowsLeft) * longestRow;
        uint16_t rc = StartStrip(ctx, work, w, ctx->stripOffsets[strip], want);
        if (rc != TIF_OK)
            return rc;
        while (stripRowsLeft > 0 && rowsLeft > 0) {
            uint32_t start = w->position;
            uint32_t slot = w->size + (free - 1) * stride; // inside the work buffer
            int32_t result = decodeRow(work, &w->position, slot, w->available, width);
            if (result == 0) {
                budget->consumed += w->available; // at most what the attempt went over
                if (!WithinCodedBudget(ctx, budget))
                    return TIF_ERR_FORMAT;
                // The row runs past the loaded data: reload from its first coded
                // byte, unless it already began the window. A row coded longer
                // than its width needs (no-op headers, empty runs) may still
                // fill the whole window: a load that stopped short of it, not
                // at the end of the file, is tried again twice as long.
                uint64_t rowsToCome = stripRowsLeft < rowsLeft ? stripRowsLeft : rowsLeft;
                want = rowsToCome * longestRow;
                if (start == 0) {
                    if (w->loaded < w->asked || w->asked == w->size)
                        return TIF_ERR_FORMAT;
                    want = 2 * (uint64_t)w->asked;
                } else if (want < 2 * (uint64_t)start) {
                    // Rows of later strips were decoded from this load (strips
                    // stored back to back): read ahead twice what they used.
                    want = 2 * (uint64_t)start;
                }
                rc = LoadWindow(ctx, work, w, (uint64_t)w->loadOffset + start, want);
                if (rc != TIF_OK)
                    return rc;
                continue;
            }
            if (result != (int32_t)width || w->position < start || w->position - start > w->available)
                return TIF_ERR_FORMAT;
            w->available -= w->position - start;
            budget->consumed += w->position - start;
            budget->pixels += ctx->imageWidth;
            if (!WithinCodedBudget(ctx, budget))
                return TIF_ERR_FORMAT;
            free--;
            if (free == 0) {
                if (ctx->bitsPerPixel == 24)
                    ExchangeRedBlue(work + w->size, height, stride, ctx->rowBytes);
                ctx->bandTop = *rowsOutput;
                rc = OutputBand(ctx);
                if (rc != TIF_OK)
                    return rc;
                *rowsOutput += height;
                free = height;
            }
            rowsLeft--;
            stripRowsLeft--;
        }
    }
    *freeSlots = free;
    return TIF_OK;
}

uint16_t DecodeRunLengthStrips(ImportContext *ctx)
{
    if (ctx->compression == kCompressionModifiedHuffman && ctx->bitsPerPixel != 1)
        return TIF_ERR_FORMAT;
    if (ctx->imageLength == 0 || ctx->imageWidth == 0 || ctx->rowBytes == 0 || ctx->rowsPerStrip == 0 ||
        ctx->stripCount == 0 || ctx->stripOffsets == NULL)
        return TIF_ERR_FORMAT;

    // The work buffer: the read window, then H slots of a stride each. A size
    // that cannot be formed is refused like an allocation that fails.
    uint32_t stride = 0, height = 0, windowSize = 0, held = 0, bandArea = 0, workSize = 0;
    if (!CheckedStride32(BandRowBytes(ctx), &stride))
        return TIF_ERR_LOCK;
    uint16_t rc = BandHeight(ctx, stride, kMaxBandBytes, &height);
    if (rc != TIF_OK)
        return rc;
    WindowSize(ctx, &windowSize, &held);
    if (!CheckedMul32(height, stride, &bandArea) || !CheckedAdd32(windowSize, bandArea, &workSize))
        return TIF_ERR_LOCK;
    ctx->workBuffer = (uint8_t *)HeapAlloc(filterHeap, 0, workSize);
    if (ctx->workBuffer == NULL)
        return TIF_ERR_LOCK;
    uint8_t *work = ctx->workBuffer;

    RowDecoder decodeRow;
    uint32_t width;
    if (ctx->compression == kCompressionPackBits) {
        decodeRow = DecodePackBitsRow;
        width = ctx->rowBytes;
    } else if (ctx->compression == kCompressionModifiedHuffman) {
        decodeRow = DecodeModifiedHuffmanRow;
        width = ctx->imageWidth;
    } else {
        FreeStageBuffers(ctx);
        return TIF_ERR_FORMAT;
    }

    // The decoders write only the first rowBytes bytes of a slot: the padding
    // up to the stride is cleared once and stays zero for every band.
    uint8_t *bandArea0 = work + windowSize;
    for (uint32_t k = 0; k < height; k++)
        memset(bandArea0 + (size_t)k * stride + ctx->rowBytes, 0, stride - ctx->rowBytes);

    ctx->bandBits = bandArea0;
    ctx->bandRows = height;
    ctx->bandBytes = bandArea;

    Window w = {windowSize, 0, 0, 0, 0, 0};
    uint32_t free = height, rowsOutput = 0;
    // A file that ends before the longest row coding holds exactly what was found.
    CodedBudget budget = {0, 0, held, held < LongestRowCoding(ctx)};
    rc = DecodeStrips(ctx, work, &w, decodeRow, width, stride, height, &budget, &free, &rowsOutput);
    AddToTally(kTallyCodedBytes, budget.consumed);
    AddToTally(kTallyRowPixels, budget.pixels);
    if (rc == TIF_OK && free < height) {
        // The last band, only partly filled: its rows are in slots free to H - 1.
        uint32_t rows = height - free;
        ctx->bandRows = rows;
        ctx->bandBits = bandArea0 + (size_t)free * stride;
        ctx->bandTop = rowsOutput;
        ctx->bandBytes = rows * stride; // < bandArea
        if (ctx->bitsPerPixel == 24)
            ExchangeRedBlue(ctx->bandBits, rows, stride, ctx->rowBytes);
        rc = OutputBand(ctx);
    }
    FreeStageBuffers(ctx);
    return rc;
}
