// LZW strips (TIFF 6.0, Compression 5) and the horizontal differencing
// predictor: every strip is cut into codes, expanded into its rows and copied
// bottom-up into one band. No buffer is read or written beyond its size, every
// size is formed without wrapping, and rows a strip does not fill are zero.
#include "decode/lzw.h"

#include <string.h>

#include "core/checked.h"
#include "core/heap.h"
#include "core/result_codes.h"
#include "decode/band_rows.h"
#include "decode/big_endian.h"
#include "decode/strip_read.h"
#include "output/band_output.h"
#include "tiff/file_io.h"

enum : uint32_t {
    kLzwClear = 256,
    kLzwEnd = 257,
    kLzwFirstFree = 258,
    // Counting the codes after a Clear code, the 3838th leaves the counter at 4096.
    kLzwCounterLimit = 4096,
};

// The strip's words, high byte first, are its bytes in order, most
// significant bit first. A code of at most 12 bits starting at bit pos lies
// in the three bytes from pos / 8 on; those beyond the strip's bytes read as 0.
static inline uint32_t CodeAt(const uint8_t *input, uint64_t bytes, uint64_t pos, uint32_t width)
{
    const uint64_t i = pos >> 3;
    uint32_t w = 0;
    for (uint64_t k = i; k < i + 3; ++k)
        w = (w << 8) | (k < bytes ? input[k] : 0u);
    return (w >> (24 - width - (uint32_t)(pos & 7))) & ((1u << width) - 1);
}

// Cuts up to groups runs of eight codes of W bits from bit *used on: eight
// codes fill W bytes, so every group starts at the same bit of its byte, and
// its codes are fixed shifts of two 8-byte loads (bytes used / 8 to used / 8 +
// 13, which the caller keeps inside the strip). Stops after a Clear or
// EndOfInformation code, and returns it (0 when none came); *cut gets the
// codes taken. The list has room for eight codes per group.
template <uint32_t W>
static uint32_t CutGroups(const uint8_t *input, uint64_t *used, uint16_t *codes, uint64_t groups, uint32_t *cut)
{
    const uint32_t mask = (1u << W) - 1;
    const uint32_t off = (uint32_t)(*used & 7);
    const uint32_t half = off + 4 * W; // the bit of the fifth code from at
    const uint8_t *at = input + (*used >> 3);
    uint32_t taken = 0;
    for (uint64_t g = 0; g < groups; ++g, at += W, codes += 8) {
        const uint64_t hi = LoadBigEndian64(at) << off;
        const uint64_t lo = LoadBigEndian64(at + half / 8) << (half & 7);
        uint32_t special = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t code = (uint32_t)(hi >> (64 - W * (i + 1))) & mask;
            codes[i] = (uint16_t)code;
            special |= (uint32_t)((code | 1u) == kLzwEnd) << i;
        }
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t code = (uint32_t)(lo >> (64 - W * (i + 1))) & mask;
            codes[4 + i] = (uint16_t)code;
            special |= (uint32_t)((code | 1u) == kLzwEnd) << (4 + i);
        }
        if (special != 0) {
            const uint32_t j = (uint32_t)__builtin_ctz(special);
            taken += j + 1;
            *used += (uint64_t)taken * W;
            *cut = taken;
            return codes[j];
        }
        taken += 8;
    }
    *used += (uint64_t)taken * W;
    *cut = taken;
    return 0;
}

uint16_t UnpackLzwCodes(uint8_t *input, uint16_t *codes, uint32_t codeCapacity, uint32_t n)
{
    // The strip is read as 16-bit words, high byte first; an odd strip's last
    // word takes input[n] (the pad byte) as its low half.
    uint64_t words = (uint64_t)n / 2 + (n & 1);
    if (words == 0)
        return TIF_ERR_FORMAT;
    const uint64_t totalBits = words * 16;
    const uint64_t bytes = words * 2; // the last word's low byte included

    uint64_t used = 0; // bits of the strip already cut
    uint32_t width = 9;
    uint32_t counter = kLzwFirstFree;
    uint32_t count = 0;

    for (;;) {
        // First the codes that can neither reach the end of the strip, nor
        // fill the list, nor widen the next code: no checks but for Clear and
        // EndOfInformation. counter is below the limit of the current width.
        // Each is cut by one 32-bit load that stays inside the strip's bytes.
        const uint32_t limit = width == 9 ? 512 : width == 10 ? 1024 : width == 11 ? 2048 : (uint32_t)kLzwCounterLimit;
        uint64_t quick = limit - counter - 1;
        const uint64_t byBits = (totalBits - used - 1) / width; // used + width < totalBits for each
        if (byBits < quick)
            quick = byBits;
        // The load for a code at bit u reads bytes u / 8 to u / 8 + 3, inside
        // the strip while u <= totalBits - 32.
        const uint64_t byLoads = totalBits - used >= 32 ? (totalBits - 32 - used) / width + 1 : 0;
        if (byLoads < quick)
            quick = byLoads;
        if (codeCapacity - count < quick)
            quick = codeCapacity - count;
        // Whole groups of eight first, while their loads stay inside the strip.
        uint64_t groups = quick / 8;
        const uint64_t byGroupLoads = totalBits - used >= 128 ? (totalBits - 128 - used) / (8 * width) + 1 : 0;
        if (byGroupLoads < groups)
            groups = byGroupLoads;
        uint32_t special = 0;
        uint32_t cut = 0;
        if (groups > 0) {
            uint16_t *to = codes + count;
            switch (width) {
            case 9: special = CutGroups<9>(input, &used, to, groups, &cut); break;
            case 10: special = CutGroups<10>(input, &used, to, groups, &cut); break;
            case 11: special = CutGroups<11>(input, &used, to, groups, &cut); break;
            default: special = CutGroups<12>(input, &used, to, groups, &cut); break;
            }
            count += cut;
        }
        const uint32_t mask = (1u << width) - 1;
        while (special == 0 && cut < quick) {
            uint32_t w;
            memcpy(&w, input + (used >> 3), 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            w = __builtin_bswap32(w);
#endif
            const uint32_t code = (w >> (32 - width - (uint32_t)(used & 7))) & mask;
            used += width;
            codes[count++] = (uint16_t)code;
            ++cut;
            if ((code | 1u) == kLzwEnd) { // 256 or 257
                special = code;
                break;
            }
        }
        if (special == kLzwClear) {
            width = 9;
            counter = kLzwFirstFree;
            continue;
        }
        if (special == kLzwEnd)
            return TIF_OK; // its counter step reaches no limit
        counter += cut;

        // Then one code with every check.
        uint32_t code;
        // A code that reaches the end of the last word, or would need bits
        // beyond it, is the end of the strip: 257 stands in its place.
        if (used + width >= totalBits) {
            code = kLzwEnd;
        } else {
            code = CodeAt(input, bytes, used, width);
            used += width;
        }
        if (count == codeCapacity)
            return TIF_ERR_FORMAT;
        codes[count++] = (uint16_t)code;

        if (code == kLzwClear) {
            width = 9;
            counter = kLzwFirstFree;
            continue;
        }
        ++counter;
        // TIFF 6.0 widens one code early: the code that makes entry 511 is the last of 9 bits.
        if (counter == 512)
            width = 10;
        else if (counter == 1024)
            width = 11;
        else if (counter == 2048)
            width = 12;
        else if (counter == kLzwCounterLimit)
            return code == kLzwEnd ? TIF_OK : TIF_ERR_FORMAT;
        if (code == kLzwEnd)
            return TIF_OK;
    }
}

// The expansion works in a buffer laid out as: kLzwPrefix bytes holding the
// bytes 0 to 255 (and zeros), then the strip's capacity bytes, then kLzwSlack
// bytes. Every string, the single bytes included, is then a span of bytes
// already in the buffer: the single bytes in the prefix, every entry made
// since the last Clear in what was written (the previous string and the first
// byte after it). A string is copied from its span in 16-byte pieces; the
// bytes a piece writes beyond the string stay below capacity + kLzwSlack and
// are rewritten by the strings that follow, or cleared when the strip ends
// short, so no byte beyond a string's end outlives the expansion.
enum : uint32_t { kLzwPrefix = 272, kLzwSlack = 16 };

struct LzwSpan {
    uint32_t offset; // of the string's first byte, from the buffer's start
    uint32_t length;
};

// Entries 256 and 257 carry a length no string has, so the capacity test of
// the hot loop also catches them (every capacity is below it: its work buffer
// is sized in 32 bits).
static const uint32_t kLzwSpecialLength = 0xFFFFFFFFu;

static void PrepareSpans(LzwSpan *spans)
{
    for (uint32_t i = 0; i < 256; ++i)
        spans[i] = {i, 1};
    spans[kLzwClear] = {0, kLzwSpecialLength};
    spans[kLzwEnd] = {0, kLzwSpecialLength};
}

static inline void Copy16(uint8_t *to, const uint8_t *from)
{
    uint8_t piece[16];
    memcpy(piece, from, 16);
    memcpy(to, piece, 16);
}

// Expands the code list into base + kLzwPrefix; *produced gets the number of
// bytes written (at most capacity). The list ends with 257, as UnpackLzwCodes
// leaves it. base holds kLzwPrefix + capacity + kLzwSlack bytes, its prefix
// as described above.
static uint16_t ExpandCodes(LzwSpan *spans, const uint16_t *codes, uint8_t *base, uint32_t capacity,
                            uint32_t *produced)
{
    uint8_t *const out = base + kLzwPrefix;
    uint32_t count = 0;
    *produced = 0;
    if (codes[0] != kLzwClear)
        return TIF_ERR_FORMAT;
    const uint16_t *c = codes;
    uint16_t rc = TIF_OK;

    for (;;) {
        // A Clear code (possibly several in a row) starts a fresh table.
        while (*c == kLzwClear)
            ++c;
        uint32_t nextFree = kLzwFirstFree;
        uint32_t k = *c++;
        if (k == kLzwEnd)
            break;
        // The first code after a Clear names a single byte. One of 258 or more
        // would chain the next entry to one not written since the Clear.
        if (k >= kLzwFirstFree) {
            rc = TIF_ERR_FORMAT;
            break;
        }
        if (count == capacity)
            break;
        out[count] = (uint8_t)k;
        uint32_t prevStart = kLzwPrefix + count; // where the previous string was written
        uint32_t prevLength = 1;
        ++count;

        bool cleared = false;
        for (;;) {
            const uint32_t code = *c++;
            // The entry this code makes: the previous string and the first
            // byte of this one, which follow one another from prevStart on. It
            // is in place before the look-up, for a code equal to nextFree
            // (KwKwK: the encoder used the entry it was just making).
            spans[nextFree] = {prevStart, prevLength + 1};
            if (code > nextFree) {
                rc = TIF_ERR_FORMAT;
                break;
            }
            const LzwSpan span = spans[code];
            if (span.length > capacity - count) {
                if (code == kLzwClear) {
                    cleared = true;
                    --c; // the outer loop skips it
                }
                break; // 257, or a string that would cross the capacity
            }
            // count + length <= capacity, so every piece ends within the slack.
            uint8_t *to = out + count;
            const uint8_t *from = base + span.offset;
            if (span.length <= 4) {
                uint32_t piece;
                memcpy(&piece, from, 4);
                memcpy(to, &piece, 4);
            } else if (span.length <= 8) {
                uint64_t piece;
                memcpy(&piece, from, 8);
                memcpy(to, &piece, 8);
            } else {
                Copy16(to, from);
                for (uint32_t done = 16; done < span.length; done += 16)
                    Copy16(to + done, from + done);
            }
            // For KwKwK the string's last byte is its own first, which the
            // first piece read before writing it.
            if (code == nextFree)
                to[span.length - 1] = to[0];
            if (++nextFree == kLzwTableSize) {
                count += span.length;
                rc = TIF_ERR_FORMAT;
                break;
            }
            prevStart = kLzwPrefix + count;
            prevLength = span.length;
            count += span.length;
        }
        if (!cleared)
            break;
    }
    *produced = count;
    return rc;
}

// The size of a work buffer of the layout above for a capacity.
static bool WorkBufferSize(uint32_t capacity, uint32_t *out)
{
    uint32_t withPrefix;
    return CheckedAdd32(capacity, kLzwPrefix, &withPrefix) && CheckedAdd32(withPrefix, kLzwSlack, out);
}

// The prefix from the table's single-byte entries (the bytes 0 to 255 when
// table is NULL), and zeros after them for the pieces that read past 255.
static void PreparePrefix(uint8_t *base, const LzwStringEntry *table)
{
    for (uint32_t i = 0; i < 256; ++i)
        base[i] = table != NULL ? table[i].lastByte : (uint8_t)i;
    memset(base + 256, 0, kLzwPrefix - 256);
}

uint16_t ExpandLzwCodes(LzwStringEntry *table, const uint16_t *codes, uint8_t *out, uint32_t capacity)
{
    uint32_t size;
    if (!WorkBufferSize(capacity, &size))
        return TIF_ERR_ALLOC;
    uint8_t *base = (uint8_t *)HeapAlloc(filterHeap, 0, size);
    LzwSpan *spans = (LzwSpan *)HeapAlloc(filterHeap, 0, sizeof(LzwSpan) * kLzwTableSize);
    uint16_t rc = TIF_ERR_ALLOC;
    if (base != NULL && spans != NULL) {
        PreparePrefix(base, table);
        PrepareSpans(spans);
        uint32_t produced = 0;
        rc = ExpandCodes(spans, codes, base, capacity, &produced);
        memcpy(out, base + kLzwPrefix, produced);
    }
    if (base != NULL)
        HeapFree(filterHeap, 0, base);
    if (spans != NULL)
        HeapFree(filterHeap, 0, spans);
    return rc;
}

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
static bool UncountedInputCapacity(uint32_t s, uint32_t *out)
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
static uint64_t ExpansionBound(uint32_t n)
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

// Undoes horizontal differencing on one row and stores it in its band slot, red
// and blue exchanged for 24 bits. row may be dst itself.
static void StoreRow(const ImportContext *ctx, uint8_t *dst, uint8_t *row, bool predict)
{
    const uint32_t rowBytes = ctx->rowBytes;
    const uint32_t samples = ctx->samplesPerPixel;
    const bool rgb = ctx->bitsPerPixel == 24;
    if (predict && samples < rowBytes) {
        if (samples == 1) {
            // The running sum stays in a register; the row goes to the band on the way.
            uint8_t sum = row[0];
            dst[0] = sum;
            for (uint32_t k = 1; k < rowBytes; ++k) {
                sum = (uint8_t)(sum + row[k]);
                dst[k] = sum;
            }
            return;
        }
        if (samples == 3 && rgb && rowBytes % 3 == 0) {
            // One sum per channel, stored blue, green, red.
            uint8_t red = 0, green = 0, blue = 0;
            for (uint32_t k = 0; k < rowBytes; k += 3) {
                red = (uint8_t)(red + row[k]);
                green = (uint8_t)(green + row[k + 1]);
                blue = (uint8_t)(blue + row[k + 2]);
                dst[k] = blue;
                dst[k + 1] = green;
                dst[k + 2] = red;
            }
            return;
        }
        for (uint32_t k = samples; k < rowBytes; ++k)
            row[k] = (uint8_t)(row[k] + row[k - samples]);
    }
    if (row != dst)
        CopyRowToBand(dst, row, rowBytes, rgb);
    else if (rgb)
        ExchangeRedBlueInRow(dst, rowBytes);
}

// Stores the first rows rows of the expanded strip bottom-up in the band. The
// expansion holds bytes bytes: a last row it covers only in part reads as if
// the rest of it were zero, as a strip that ends early leaves it.
static void StoreBandRows(const ImportContext *ctx, uint8_t *expanded, uint32_t bytes, uint8_t *band,
                          uint32_t rows, uint32_t stride, bool predict)
{
    const uint32_t rowBytes = ctx->rowBytes;
    uint8_t *dst = band;
    for (uint32_t r = rows; r-- > 0; dst += stride) {
        const uint64_t start = (uint64_t)r * rowBytes;
        if (start + rowBytes <= bytes) {
            StoreRow(ctx, dst, expanded + start, predict);
            continue;
        }
        // The row is staged in its slot, which holds rowBytes bytes.
        const uint32_t held = start < bytes ? (uint32_t)(bytes - start) : 0;
        memcpy(dst, expanded + start, held);
        memset(dst + held, 0, rowBytes - held);
        StoreRow(ctx, dst, dst, predict);
    }
}

uint16_t DecodeLzwStrips(ImportContext *ctx)
{
    // Differencing is defined here for 8-bit samples only.
    if (ctx->predictor == 2 && ctx->samplesPerPixel == 1 && ctx->bitsPerPixel != 8)
        return TIF_ERR_COMPRESSION;
    if (ctx->stripOffsets == NULL || ctx->stripCount == 0 || ctx->rowsPerStrip == 0)
        return TIF_ERR_FORMAT;

    const uint32_t rowBytes = ctx->rowBytes;
    const uint32_t imageLength = ctx->imageLength;
    const bool predict = ctx->predictor == 2;
    // A strip never holds more rows than the image has.
    uint32_t bandRows = ctx->rowsPerStrip < imageLength ? ctx->rowsPerStrip : imageLength;

    uint32_t stride, expandedSize, inputCapacity, blockSize, bandSize;
    if (!CheckedStride32(rowBytes, &stride) || !CheckedMul32(rowBytes, bandRows, &expandedSize) ||
        !InputCapacityFor(expandedSize, &inputCapacity) || !CodeBlockSize(inputCapacity, &blockSize) ||
        !CheckedMul32(stride, bandRows, &bandSize))
        return TIF_ERR_ALLOC;
    // D starts as for S, but no larger than for kInitialLzwBytes: with counts
    // it grows for any count the file holds. Without them it holds the longest
    // coding of S bytes, but never more than the file has (plus the pad byte,
    // rounded up to even), as no read can deliver more.
    if (expandedSize > kInitialLzwBytes && !InputCapacityFor(kInitialLzwBytes, &inputCapacity))
        return TIF_ERR_ALLOC;
    if (ctx->stripByteCounts == NULL || ctx->stripByteCountsCount < ctx->stripCount) {
        uint32_t worst;
        if (!UncountedInputCapacity(expandedSize, &worst))
            return TIF_ERR_ALLOC;
        uint32_t inFile = FileBytesUpTo(ctx, 0, worst);
        if (inFile < worst)
            worst = ((inFile + 1) & ~1u) + 2; // inFile < worst <= UINT32_MAX - 2: no wrap
        if (worst > inputCapacity)
            inputCapacity = worst;
    }
    if (!CodeBlockSize(inputCapacity, &blockSize))
        return TIF_ERR_ALLOC;
    // The expanded-strip buffer is a work buffer of the layout ExpandCodes uses.
    uint32_t expandedCapacity;
    if (!WorkBufferSize(expandedSize < kInitialLzwBytes ? expandedSize : kInitialLzwBytes, &expandedCapacity))
        return TIF_ERR_ALLOC;
    // At least one row, for the row drawn repeated over rows no data reach.
    uint32_t bandCapacity = bandSize < kInitialLzwBytes ? bandSize : kInitialLzwBytes;
    if (bandCapacity < stride)
        bandCapacity = stride;
    if (bandCapacity == 0)
        bandCapacity = 1;

    // The buffers live in the context, so that the attempt's clean-up frees
    // them when a fault ends the decoder.
    ctx->codeBlock = (uint8_t *)HeapAlloc(filterHeap, 0, blockSize);
    if (ctx->codeBlock != NULL)
        ctx->expandedStrip = (uint8_t *)HeapAlloc(filterHeap, 0, expandedCapacity);
    if (ctx->expandedStrip != NULL)
        ctx->bandBuffer = (uint8_t *)HeapAlloc(filterHeap, HEAP_ZERO_MEMORY, bandCapacity);
    if (ctx->bandBuffer != NULL)
        ctx->stringTable = (LzwSpan *)HeapAlloc(filterHeap, 0, sizeof(LzwSpan) * kLzwTableSize);
    if (ctx->stringTable == NULL) {
        FreeStageBuffers(ctx);
        return TIF_ERR_ALLOC;
    }
    PrepareSpans(ctx->stringTable);

    ctx->bandBits = ctx->bandBuffer;
    ctx->bandRows = 0;
    ctx->bandBytes = 0;
    uint32_t bandTop = 0;
    uint32_t remaining = imageLength;
    uint32_t size = expandedSize; // S of the current band
    bool positionKnown = false;   // the file stands at readEnd
    uint64_t readEnd = 0;
    uint16_t rc = TIF_OK;

    // Strips after the one that completes the image draw nothing: they are not read.
    for (uint32_t i = 0; i < ctx->stripCount && remaining > 0; ++i) {
        const uint32_t offset = ctx->stripOffsets[i];
        // No strip is read beyond the longest coding its band's bytes can take:
        // codes past it can never reach the band.
        uint32_t longest;
        if (!UncountedInputCapacity(size, &longest)) {
            rc = TIF_ERR_ALLOC;
            break;
        }
        // A StripByteCounts array shorter than the strips counts only its own.
        const bool counted = ctx->stripByteCounts != NULL && i < ctx->stripByteCountsCount;
        uint32_t n;
        if (counted) {
            uint32_t c = ctx->stripByteCounts[i];
            if (c > longest) {
                // A count the file does not hold still fails as a short read
                // would; one byte tells.
                if (!FileHolds(ctx, offset, c)) {
                    rc = TIF_ERR_FORMAT;
                    break;
                }
                positionKnown = false;
                c = longest;
            }
            if (c > inputCapacity) {
                // Grow only for bytes the file really holds, so that a huge count in
                // a small file cannot size a huge block.
                if (!FileHolds(ctx, offset, c)) {
                    rc = TIF_ERR_FORMAT;
                    break;
                }
                positionKnown = false;
                uint32_t grown, grownBlock;
                if (!InputCapacityFor(c, &grown) || !CodeBlockSize(grown, &grownBlock)) {
                    rc = TIF_ERR_ALLOC;
                    break;
                }
                uint8_t *block = (uint8_t *)HeapReAlloc(filterHeap, 0, ctx->codeBlock, grownBlock);
                if (block == NULL) {
                    rc = TIF_ERR_ALLOC;
                    break;
                }
                ctx->codeBlock = block;
                inputCapacity = grown;
            }
            if (!positionKnown || offset != readEnd) {
                if (!SeekTo(ctx, offset)) {
                    rc = TIF_ERR_FORMAT;
                    break;
                }
            }
            uint32_t delivered = 0;
            if (!ReadStripBytes(ctx, ctx->codeBlock, c, &delivered) || delivered != c) {
                rc = TIF_ERR_FORMAT;
                break;
            }
            n = c;
        } else {
            if (!positionKnown || offset != readEnd) {
                if (!SeekTo(ctx, offset)) {
                    rc = TIF_ERR_FORMAT;
                    break;
                }
            }
            // Without a count the strip is taken as long as the input area, or
            // up to the end of the file.
            uint32_t delivered = 0;
            if (!ReadStripBytes(ctx, ctx->codeBlock, inputCapacity < longest ? inputCapacity : longest, &delivered)) {
                rc = TIF_ERR_FORMAT;
                break;
            }
            n = delivered;
        }
        positionKnown = true;
        readEnd = (uint64_t)offset + n;
        // inputCapacity is even and n <= inputCapacity, so an odd n leaves room for the pad.
        if (n & 1)
            ctx->codeBlock[n] = 0;

        uint16_t *codes = (uint16_t *)(ctx->codeBlock + inputCapacity);
        rc = UnpackLzwCodes(ctx->codeBlock, codes, inputCapacity + 1, n);
        if (rc != TIF_OK)
            break;
        // The strip's codes fill at most ExpansionBound(n) bytes: the
        // expansion needs no more room, and rows beyond it are not drawn from it.
        uint32_t reach = size;
        uint32_t filledRows = bandRows;
        if (ExpansionBound(n) < size) {
            reach = (uint32_t)ExpansionBound(n); // < size, and size > 0, so rowBytes > 0
            filledRows = reach / rowBytes + 1;   // <= bandRows, as reach < bandRows * rowBytes
        }
        // filledRows <= bandRows, so the band's bytes are within bandSize.
        const uint32_t drawnBytes = filledRows * stride;
        uint32_t workBytes;
        ctx->bandBits = NULL; // the band may be replaced below
        if (!WorkBufferSize(reach, &workBytes) ||
            !EnsureCapacity(&ctx->expandedStrip, &expandedCapacity, workBytes, 0) ||
            !EnsureCapacity(&ctx->bandBuffer, &bandCapacity, drawnBytes, HEAP_ZERO_MEMORY)) {
            rc = TIF_ERR_ALLOC;
            break;
        }
        PreparePrefix(ctx->expandedStrip, NULL); // the buffer may have been replaced
        uint32_t produced = 0;
        rc = ExpandCodes(ctx->stringTable, codes, ctx->expandedStrip, reach, &produced);
        if (rc != TIF_OK)
            break;
        // Rows the strip did not fill are zero, never bytes of an earlier
        // strip; the slack beyond reach is never handed on.
        uint8_t *const expanded = ctx->expandedStrip + kLzwPrefix;
        if (produced < reach)
            memset(expanded + produced, 0, reach - produced);

        StoreBandRows(ctx, expanded, reach, ctx->bandBuffer, filledRows, stride, predict);
        ctx->bandBits = ctx->bandBuffer;
        ctx->bandTop = bandTop;
        ctx->bandRows = filledRows;
        ctx->bandBytes = drawnBytes;
        rc = OutputBand(ctx);
        if (rc != TIF_OK)
            break;
        if (filledRows < bandRows) {
            // The rows no data reach are zero: one zero pixel drawn over all of
            // them, so that the band never holds what the strip cannot fill.
            // The band holds at least one row, of at least 4 bytes.
            memset(ctx->bandBuffer, 0, 4);
            ctx->bandBytes = 4;
            uint32_t pieceRows = UINT32_MAX;
            if ((ctx->options & kOptionScale) && ScaledBandLimit(ctx, &pieceRows) != TIF_OK)
                pieceRows = UINT32_MAX; // zoomNum 0: no band reaches a device row
            rc = OutputRepeatedPixel(ctx, bandTop + filledRows, bandRows - filledRows, pieceRows);
            if (rc != TIF_OK)
                break;
        }

        bandTop += bandRows;
        remaining -= bandRows;
        if (remaining < bandRows) {
            // remaining < bandRows, so this product is below the first one.
            bandRows = remaining;
            size = rowBytes * remaining;
        }
    }

    FreeStageBuffers(ctx);
    return rc;
}
