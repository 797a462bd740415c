// The run-length strip driver for PackBits, Modified Huffman and CCITT Group 3
// and 4: strips are read through one read window, each row is decoded straight
// into its slot of a bottom-up band, and full bands (and a last partial one) go
// to OutputBand. One work buffer per image; every byte of a band handed on is
// decoded or zero.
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
#include "decode/fax.h"
#include "decode/modified_huffman.h"
#include "decode/strip_read.h"
#include "output/band_output.h"
#include "tiff/file_io.h"

enum : uint32_t {
    kMaxBandBytes = 50000,
    kCompressionModifiedHuffman = 2,
    kCompressionGroup3 = 3,
    kCompressionGroup4 = 4,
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
                          uint32_t width, RowCarry *)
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

static bool IsGroup3Or4(const ImportContext *ctx)
{
    return ctx->compression == kCompressionGroup3 || ctx->compression == kCompressionGroup4;
}

// The longest coding a row of this width takes (no-op headers, empty runs and
// long fill aside): PackBits at worst spends two bytes per byte (one-byte
// literals); Modified Huffman at worst a terminating and a make-up code of 13
// bits per pixel, plus extended make-ups for long runs, well within 4 bytes per
// pixel; the two-dimensional modes code two pixels or more in at most that, and
// a Group 3 row adds an EOL, its tag bit and fill.
static uint64_t LongestRowCoding(const ImportContext *ctx)
{
    if (IsGroup3Or4(ctx))
        return 4 * ((uint64_t)ctx->imageWidth + 1) + 4;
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

// The band being filled: rows fill its slots from the last to the first, so
// the band area holds them bottom-up; slots free to height - 1 hold rows.
namespace {
struct BandSlots {
    uint8_t *area;
    uint32_t stride, height, free;
    uint32_t rowsOutput; // image rows drawn before the band
};
} // namespace

// Draws the rows the band holds, from its first filled slot.
static uint16_t DrawHeldRows(ImportContext *ctx, BandSlots *b)
{
    const uint32_t rows = b->height - b->free;
    if (rows == 0)
        return TIF_OK;
    ctx->bandRows = rows;
    ctx->bandBits = b->area + (size_t)b->free * b->stride;
    ctx->bandTop = b->rowsOutput;
    ctx->bandBytes = rows * b->stride; // <= the band area
    if (ctx->bitsPerPixel == 24)
        ExchangeRedBlue(ctx->bandBits, rows, b->stride, ctx->rowBytes);
    uint16_t rc = OutputBand(ctx);
    b->rowsOutput += rows;
    b->free = b->height;
    return rc;
}

// A Group 3 or 4 strip that ends before its rows (damage, an EOFB, data that
// run out) keeps the rows decoded and leaves the rest of it white: the rows
// held are drawn, then one zero pixel stretched over the white rows, so that
// their cost is not their number.
static uint16_t EndStripWhite(ImportContext *ctx, BandSlots *b, uint32_t whiteRows)
{
    uint16_t rc = DrawHeldRows(ctx, b);
    if (rc == TIF_OK) {
        memset(b->area, 0, 4); // a slot holds at least 4 bytes; the band holds no row now
        ctx->bandBits = b->area;
        ctx->bandBytes = 4;
        uint32_t pieceRows = UINT32_MAX;
        if ((ctx->options & kOptionScale) && ScaledBandLimit(ctx, &pieceRows) != TIF_OK)
            pieceRows = UINT32_MAX; // zoomNum 0: no band reaches a device row
        rc = OutputRepeatedPixel(ctx, b->rowsOutput, whiteRows, pieceRows);
        b->rowsOutput += whiteRows;
    }
    ctx->bandBits = b->area;
    ctx->bandRows = b->height;
    ctx->bandBytes = b->height * b->stride;
    return rc;
}

// One past a Group 3 or 4 strip's last byte, which no row reads beyond; without
// byte counts, the window's bounds alone.
static uint64_t StripEnd(const ImportContext *ctx, uint32_t strip, const RowCarry *carry)
{
    if (carry == NULL || ctx->stripByteCounts == NULL || strip >= ctx->stripByteCountsCount)
        return UINT64_MAX;
    return (uint64_t)ctx->stripOffsets[strip] + ctx->stripByteCounts[strip];
}

// The strip walk. A row the data cannot complete ends a Group 3 or 4 strip
// white (EndStripWhite) and fails any other image.
static uint16_t DecodeStrips(ImportContext *ctx, uint8_t *work, Window *w, RowDecoder decodeRow, RowCarry *carry,
                             uint32_t width, BandSlots *band, CodedBudget *budget)
{
    const uint64_t longestRow = LongestRowCoding(ctx);
    const uint32_t stride = band->stride;
    uint32_t rowsLeft = ctx->imageLength;
    for (uint32_t strip = 0; strip < ctx->stripCount && rowsLeft > 0; strip++) {
        // Every strip is read from its own offset; bytes after its last row are never used.
        uint32_t stripRowsLeft = ctx->rowsPerStrip;
        const uint64_t stripEnd = StripEnd(ctx, strip, carry);
        const uint64_t stripOffset = ctx->stripOffsets[strip];
        const uint64_t stripBytes = stripEnd > stripOffset ? stripEnd - stripOffset : 0;
        uint64_t want = (uint64_t)(stripRowsLeft < rowsLeft ? stripRowsLeft : rowsLeft) * longestRow;
        uint16_t rc = StartStrip(ctx, work, w, stripOffset, want < stripBytes ? want : stripBytes);
        if (rc != TIF_OK)
            return rc;
        if (carry != NULL)
            ResetRowCarry(carry, width);
        while (stripRowsLeft > 0 && rowsLeft > 0) {
            uint32_t start = w->position;
            uint32_t slot = w->size + (band->free - 1) * stride; // inside the work buffer
            const uint64_t at = (uint64_t)w->loadOffset + start;
            uint32_t available = w->available;
            if (carry != NULL && stripEnd - at < available)
                available = at < stripEnd ? (uint32_t)(stripEnd - at) : 0;
            int32_t result = decodeRow(work, &w->position, slot, available, width, carry);
            bool stripEnds = carry != NULL && result < 0;
            if (result == 0) {
                budget->consumed += available; // at most what the attempt went over
                if (!WithinCodedBudget(ctx, budget))
                    return TIF_ERR_FORMAT;
                // The row runs past the loaded data: reload from its first coded
                // byte, unless it already began the window. A row coded longer
                // than its width needs (no-op headers, empty runs) may still
                // fill the whole window: a load that stopped short of it, not
                // at the end of the file, is tried again twice as long.
                uint64_t rowsToCome = stripRowsLeft < rowsLeft ? stripRowsLeft : rowsLeft;
                want = rowsToCome * longestRow;
                const bool stuck = start == 0 && (w->loaded < w->asked || w->asked == w->size);
                if (carry != NULL && (stuck || at + available >= stripEnd)) {
                    stripEnds = true; // the strip's data end inside the row
                } else {
                    if (stuck)
                        return TIF_ERR_FORMAT;
                    if (start == 0) {
                        want = 2 * (uint64_t)w->asked;
                    } else if (want < 2 * (uint64_t)start) {
                        // Rows of later strips were decoded from this load (strips
                        // stored back to back): read ahead twice what they used.
                        want = 2 * (uint64_t)start;
                    }
                    if (stripEnd - at < want)
                        want = stripEnd - at;
                    rc = LoadWindow(ctx, work, w, at, want);
                    if (rc != TIF_OK)
                        return rc;
                    continue;
                }
            }
            if (stripEnds) {
                if (result < 0) {
                    budget->consumed += available; // at most what the damaged row went over
                    if (!WithinCodedBudget(ctx, budget))
                        return TIF_ERR_FORMAT;
                }
                const uint32_t whiteRows = stripRowsLeft < rowsLeft ? stripRowsLeft : rowsLeft;
                rc = EndStripWhite(ctx, band, whiteRows);
                if (rc != TIF_OK)
                    return rc;
                rowsLeft -= whiteRows;
                break;
            }
            if (result != (int32_t)width || w->position < start || w->position - start > w->available)
                return TIF_ERR_FORMAT;
            w->available -= w->position - start;
            budget->consumed += w->position - start;
            budget->pixels += ctx->imageWidth;
            if (!WithinCodedBudget(ctx, budget))
                return TIF_ERR_FORMAT;
            band->free--;
            if (band->free == 0) {
                rc = DrawHeldRows(ctx, band);
                if (rc != TIF_OK)
                    return rc;
            }
            rowsLeft--;
            stripRowsLeft--;
        }
    }
    return TIF_OK;
}

uint16_t DecodeRunLengthStrips(ImportContext *ctx)
{
    if ((ctx->compression == kCompressionModifiedHuffman || IsGroup3Or4(ctx)) && ctx->bitsPerPixel != 1)
        return TIF_ERR_FORMAT;
    if (ctx->imageLength == 0 || ctx->imageWidth == 0 || ctx->rowBytes == 0 || ctx->rowsPerStrip == 0 ||
        ctx->stripCount == 0 || ctx->stripOffsets == NULL)
        return TIF_ERR_FORMAT;

    // The work buffer: the read window, then H slots of a stride each, then for
    // Group 3 and 4 the carry's two change lists, 4-byte aligned. A size that
    // cannot be formed is refused like an allocation that fails.
    uint32_t stride = 0, height = 0, windowSize = 0, held = 0, bandArea = 0, workSize = 0;
    uint32_t changeCapacity = 0, listsAt = 0, listBytes = 0;
    if (!CheckedStride32(BandRowBytes(ctx), &stride))
        return TIF_ERR_LOCK;
    uint16_t rc = BandHeight(ctx, stride, kMaxBandBytes, &height);
    if (rc != TIF_OK)
        return rc;
    WindowSize(ctx, &windowSize, &held);
    if (!CheckedMul32(height, stride, &bandArea) || !CheckedAdd32(windowSize, bandArea, &workSize))
        return TIF_ERR_LOCK;
    if (IsGroup3Or4(ctx)) {
        // No row's coding is longer than the window, nor its changes than its bits.
        changeCapacity = FaxChangeCapacity(ctx->imageWidth, windowSize);
        listsAt = (workSize + 3) & ~3u;
        if (listsAt < workSize || !CheckedMul32(changeCapacity, 8, &listBytes) ||
            !CheckedAdd32(listsAt, listBytes, &workSize))
            return TIF_ERR_LOCK;
    }
    ctx->workBuffer = (uint8_t *)HeapAlloc(filterHeap, 0, workSize);
    if (ctx->workBuffer == NULL)
        return TIF_ERR_LOCK;
    uint8_t *work = ctx->workBuffer;

    RowDecoder decodeRow;
    uint32_t width;
    RowCarry carry = {0, NULL, NULL, 0, 0};
    RowCarry *carryPointer = NULL;
    if (ctx->compression == kCompressionPackBits) {
        decodeRow = DecodePackBitsRow;
        width = ctx->rowBytes;
    } else if (ctx->compression == kCompressionModifiedHuffman) {
        decodeRow = DecodeModifiedHuffmanRow;
        width = ctx->imageWidth;
    } else if (IsGroup3Or4(ctx)) {
        decodeRow = DecodeFaxRow;
        width = ctx->imageWidth;
        carry.reference = (uint32_t *)(void *)(work + listsAt);
        carry.coding = carry.reference + changeCapacity;
        carry.capacity = changeCapacity;
        carry.mode = ctx->compression == kCompressionGroup4 ? kFaxGroup4
                     : (ctx->faxOptions & 1)               ? kFaxGroup3TwoD
                                                           : kFaxGroup3OneD;
        carryPointer = &carry;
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
    BandSlots band = {bandArea0, stride, height, height, 0};
    // A file that ends before the longest row coding holds exactly what was found.
    CodedBudget budget = {0, 0, held, held < LongestRowCoding(ctx)};
    rc = DecodeStrips(ctx, work, &w, decodeRow, carryPointer, width, &band, &budget);
    AddToTally(kTallyCodedBytes, budget.consumed);
    AddToTally(kTallyRowPixels, budget.pixels);
    // The last band, only partly filled.
    if (rc == TIF_OK)
        rc = DrawHeldRows(ctx, &band);
    // A Group 3 or 4 image of which no row could be decoded draws nothing of the file.
    if (rc == TIF_OK && carryPointer != NULL && budget.pixels == 0)
        rc = TIF_ERR_FORMAT;
    FreeStageBuffers(ctx);
    return rc;
}
