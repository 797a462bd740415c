// LZW strips (TIFF 6.0, Compression 5) and the horizontal differencing
// predictor: every strip is cut into codes, expanded into its rows and copied
// bottom-up into one band. No buffer is read or written beyond its size, every
// size is formed without wrapping, and rows a strip does not fill are zero.
#include "decode/lzw.h"

#include <string.h>

#include "decode/band_rows.h"
#include "decode/strip_read.h"
#include "filter/checked.h"
#include "filter/filter.h"
#include "filter/result_codes.h"
#include "output/band_output.h"
#include "tiff/file_io.h"

enum : uint32_t {
    kLzwClear = 256,
    kLzwEnd = 257,
    kLzwFirstFree = 258,
    kLzwNoPrefix = 0xFFFFFFFFu,
    // Counting the codes after a Clear code, the 3838th leaves the counter at 4096.
    kLzwCounterLimit = 4096,
};

// The unread bits of the strip, at most 64 of them, in the low accBits bits
// of acc; more whole bytes are taken in while fewer than width are there.
// The caller makes sure that the bits of the next code lie inside the words.
static inline void NeedBits(uint64_t *acc, uint32_t *accBits, const uint8_t **next, const uint8_t *end,
                            uint32_t width)
{
    if (*accBits >= width)
        return;
    if (end - *next >= 8) {
        // As many whole bytes as fit beside the unread bits (six or seven).
        uint64_t word;
        memcpy(&word, *next, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        word = __builtin_bswap64(word);
#endif
        const uint32_t take = (63 - *accBits) / 8;
        *acc = (*acc << (8 * take)) | (word >> (64 - 8 * take));
        *next += take;
        *accBits += 8 * take;
        return;
    }
    while (*accBits < width) {
        *acc = (*acc << 8) | *(*next)++;
        *accBits += 8;
    }
}

uint16_t UnpackLzwCodes(uint8_t *input, uint16_t *codes, uint32_t codeCapacity, uint32_t n)
{
    // The strip is read as 16-bit words, high byte first; an odd strip's last
    // word takes input[n] (the pad byte) as its low half.
    uint64_t words = (uint64_t)n / 2 + (n & 1);
    if (words == 0)
        return TIF_ERR_FORMAT;
    const uint64_t totalBits = words * 16;

    uint64_t used = 0; // bits of the strip already cut
    uint64_t acc = 0;
    uint32_t accBits = 0;
    const uint8_t *next = input;
    const uint8_t *const end = input + 2 * words; // the last word's low byte included
    uint32_t width = 9;
    uint32_t counter = kLzwFirstFree;
    uint32_t count = 0;

    for (;;) {
        // First the codes that can neither reach the end of the strip, nor
        // fill the list, nor widen the next code: no checks but for Clear and
        // EndOfInformation. counter is below the limit of the current width.
        const uint32_t limit = width == 9 ? 512 : width == 10 ? 1024 : width == 11 ? 2048 : (uint32_t)kLzwCounterLimit;
        uint64_t quick = limit - counter - 1;
        const uint64_t byBits = (totalBits - used - 1) / width; // used + width < totalBits for each
        if (byBits < quick)
            quick = byBits;
        if (codeCapacity - count < quick)
            quick = codeCapacity - count;
        uint32_t special = 0;
        for (; quick > 0; quick--) {
            NeedBits(&acc, &accBits, &next, end, width);
            accBits -= width;
            const uint32_t code = (uint32_t)(acc >> accBits) & ((1u << width) - 1);
            used += width;
            codes[count++] = (uint16_t)code;
            if ((code | 1u) == kLzwEnd) { // 256 or 257
                special = code;
                break;
            }
            ++counter;
        }
        if (special == kLzwClear) {
            width = 9;
            counter = kLzwFirstFree;
            continue;
        }
        if (special == kLzwEnd)
            return TIF_OK; // its counter step reaches no limit

        // Then one code with every check.
        uint32_t code;
        // A code that reaches the end of the last word, or would need bits
        // beyond it, is the end of the strip: 257 stands in its place.
        if (used + width >= totalBits) {
            code = kLzwEnd;
        } else {
            NeedBits(&acc, &accBits, &next, end, width);
            accBits -= width;
            code = (uint32_t)(acc >> accBits) & ((1u << width) - 1);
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

// Copies length bytes from out + from to out + to, from < to: the bytes come
// from the strings already written, which end at or before to. Short strings
// (most of them) go as one 16-byte piece when the buffer has room for it; the
// bytes written beyond the string are rewritten by the strings that follow or
// cleared when the strip ends short.
static inline void CopyString(uint8_t *out, uint32_t to, uint32_t from, uint32_t length, uint32_t capacity)
{
    if (length <= 16 && capacity - to >= 16) {
        uint8_t piece[16];
        memcpy(piece, out + from, 16);
        memcpy(out + to, piece, 16);
    } else {
        memcpy(out + to, out + from, length);
    }
}

// Expands the code list into out; *produced gets the number of bytes written
// (at most capacity). The list ends with 257, as UnpackLzwCodes leaves it.
// Every entry made since the last Clear names a string already written in
// out: the previous string and the first byte after it. So beside the table
// the offset of that string is kept, and the string is copied from there in
// place of walking its prefix chain; only such entries are ever consulted.
static uint16_t ExpandCodes(LzwStringEntry *table, const uint16_t *codes, uint8_t *out, uint32_t capacity,
                            uint32_t *produced)
{
    uint32_t offsets[kLzwTableSize]; // of entries from 258 on, each set when its entry is made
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
        uint32_t prev = k;
        uint32_t prevStart = count; // where prev's string was written
        uint32_t prevLength = 1;
        ++count;

        bool cleared = false;
        for (;;) {
            uint32_t code = *c++;
            if (code == kLzwEnd)
                break;
            if (code == kLzwClear) {
                cleared = true;
                --c; // the outer loop skips it
                break;
            }
            uint32_t length;
            if (code < nextFree) {
                length = table[code].length;
                if (length > capacity - count)
                    break;
                if (code < kLzwClear)
                    out[count] = table[code].lastByte;
                else
                    CopyString(out, count, offsets[code], length, capacity);
            } else if (code == nextFree) {
                // KwKwK: the encoder used the entry it was just making, prev's
                // string followed by its own first byte.
                length = prevLength + 1;
                if (length > capacity - count)
                    break;
                CopyString(out, count, prevStart, prevLength, capacity);
                out[count + prevLength] = out[prevStart];
            } else {
                rc = TIF_ERR_FORMAT;
                break;
            }
            // The new entry: prev's string and the first byte of this one,
            // which follow one another from prevStart on.
            LzwStringEntry *entry = &table[nextFree];
            entry->prefix = prev;
            entry->length = prevLength + 1;
            entry->lastByte = out[count];
            offsets[nextFree] = prevStart;
            if (++nextFree == kLzwTableSize) {
                count += length;
                rc = TIF_ERR_FORMAT;
                break;
            }
            prev = code;
            prevStart = count;
            prevLength = length;
            count += length;
        }
        if (!cleared)
            break;
    }
    *produced = count;
    return rc;
}

uint16_t ExpandLzwCodes(LzwStringEntry *table, const uint16_t *codes, uint8_t *out, uint32_t capacity)
{
    uint32_t produced;
    return ExpandCodes(table, codes, out, capacity, &produced);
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

// The number of bytes the file holds from offset 0, up to at most limit, found
// with one-byte probes: a strip read without a count never sizes its input
// area beyond what the file has.
static uint32_t FileBytesUpTo(ImportContext *ctx, uint32_t limit)
{
    if (FileHolds(ctx, 0, limit))
        return limit;
    uint32_t held = 0, missing = limit; // FileHolds(0, held), not FileHolds(0, missing)
    while (missing - held > 1) {
        uint32_t mid = held + (missing - held) / 2;
        if (FileHolds(ctx, 0, mid))
            held = mid;
        else
            missing = mid;
    }
    return held;
}

// The expanded-strip buffer and the band grow to what a strip can fill. Their
// contents are not kept from strip to strip, so each is replaced rather than
// copied; the band comes zeroed, so the padding of its rows stays zero.
static bool EnsureCapacity(uint8_t **buffer, uint32_t *capacity, uint32_t needed, DWORD flags)
{
    if (needed <= *capacity)
        return true;
    HeapFree(filterHeap, 0, *buffer);
    *buffer = (uint8_t *)HeapAlloc(filterHeap, flags, needed);
    *capacity = *buffer != NULL ? needed : 0;
    return *buffer != NULL;
}

// The first sizes of the input area, the expanded-strip buffer and the band,
// when S is larger: each grows per strip to what its data need, so a file
// that claims a huge band but holds a few bytes never makes them huge.
enum : uint32_t { kInitialLzwBytes = 65536 };

struct LzwBuffers {
    uint8_t *codeBlock;
    uint8_t *expanded;
    uint8_t *band;
    LzwStringEntry *table;
};

static void FreeLzwBuffers(LzwBuffers *b)
{
    if (b->codeBlock != NULL)
        HeapFree(filterHeap, 0, b->codeBlock);
    if (b->expanded != NULL)
        HeapFree(filterHeap, 0, b->expanded);
    if (b->band != NULL)
        HeapFree(filterHeap, 0, b->band);
    if (b->table != NULL)
        HeapFree(filterHeap, 0, b->table);
}

// Undoes horizontal differencing on the rows of the expanded strip and copies
// them bottom-up into the band, red and blue exchanged for 24 bits.
static void StoreBandRows(const ImportContext *ctx, uint8_t *expanded, uint8_t *band, uint32_t rows,
                          uint32_t stride, bool predict)
{
    const uint32_t rowBytes = ctx->rowBytes;
    const uint32_t samples = ctx->samplesPerPixel;
    const bool rgb = ctx->bitsPerPixel == 24;
    uint8_t *dst = band;
    for (uint32_t r = rows; r-- > 0; dst += stride) {
        uint8_t *row = expanded + (size_t)r * rowBytes;
        if (predict && samples < rowBytes) {
            if (samples == 1) {
                // The running sum stays in a register; the row goes to the band on the way.
                uint8_t sum = row[0];
                dst[0] = sum;
                for (uint32_t k = 1; k < rowBytes; ++k) {
                    sum = (uint8_t)(sum + row[k]);
                    dst[k] = sum;
                }
                continue;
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
                continue;
            }
            for (uint32_t k = samples; k < rowBytes; ++k)
                row[k] = (uint8_t)(row[k] + row[k - samples]);
        }
        CopyRowToBand(dst, row, rowBytes, rgb);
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
        uint32_t inFile = FileBytesUpTo(ctx, worst);
        if (inFile < worst)
            worst = ((inFile + 1) & ~1u) + 2; // inFile < worst <= UINT32_MAX - 2: no wrap
        if (worst > inputCapacity)
            inputCapacity = worst;
    }
    if (!CodeBlockSize(inputCapacity, &blockSize))
        return TIF_ERR_ALLOC;
    uint32_t expandedCapacity = expandedSize < kInitialLzwBytes ? expandedSize : kInitialLzwBytes;
    if (expandedCapacity == 0)
        expandedCapacity = 1;
    // At least one row, for the row drawn repeated over rows no data reach.
    uint32_t bandCapacity = bandSize < kInitialLzwBytes ? bandSize : kInitialLzwBytes;
    if (bandCapacity < stride)
        bandCapacity = stride;
    if (bandCapacity == 0)
        bandCapacity = 1;

    LzwBuffers b = {NULL, NULL, NULL, NULL};
    b.codeBlock = (uint8_t *)HeapAlloc(filterHeap, 0, blockSize);
    if (b.codeBlock != NULL)
        b.expanded = (uint8_t *)HeapAlloc(filterHeap, 0, expandedCapacity);
    if (b.expanded != NULL)
        b.band = (uint8_t *)HeapAlloc(filterHeap, HEAP_ZERO_MEMORY, bandCapacity);
    if (b.band != NULL)
        b.table = (LzwStringEntry *)HeapAlloc(filterHeap, 0, sizeof(LzwStringEntry) * kLzwTableSize);
    if (b.table == NULL) {
        FreeLzwBuffers(&b);
        return TIF_ERR_ALLOC;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        b.table[i].prefix = kLzwNoPrefix;
        b.table[i].length = 1;
        b.table[i].lastByte = (uint8_t)i;
    }

    ctx->bandBits = b.band;
    ctx->bandRows = 0;
    ctx->bandBytes = 0;
    uint32_t bandTop = 0;
    uint32_t remaining = imageLength;
    uint32_t size = expandedSize; // S of the current band
    bool positionKnown = false;   // the file stands at readEnd
    uint64_t readEnd = 0;
    uint16_t rc = TIF_OK;

    for (uint32_t i = 0; i < ctx->stripCount; ++i) {
        const uint32_t offset = ctx->stripOffsets[i];
        // A StripByteCounts array shorter than the strips counts only its own.
        const bool counted = ctx->stripByteCounts != NULL && i < ctx->stripByteCountsCount;
        uint32_t n;
        if (counted) {
            const uint32_t c = ctx->stripByteCounts[i];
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
                uint8_t *block = (uint8_t *)HeapReAlloc(filterHeap, 0, b.codeBlock, grownBlock);
                if (block == NULL) {
                    rc = TIF_ERR_ALLOC;
                    break;
                }
                b.codeBlock = block;
                inputCapacity = grown;
            }
            if (!positionKnown || offset != readEnd) {
                if (!SeekTo(ctx, offset)) {
                    rc = TIF_ERR_FORMAT;
                    break;
                }
            }
            uint32_t delivered = 0;
            if (!ReadStripBytes(ctx, b.codeBlock, c, &delivered) || delivered != c) {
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
            if (!ReadStripBytes(ctx, b.codeBlock, inputCapacity, &delivered)) {
                rc = TIF_ERR_FORMAT;
                break;
            }
            n = delivered;
        }
        positionKnown = true;
        readEnd = (uint64_t)offset + n;
        // inputCapacity is even and n <= inputCapacity, so an odd n leaves room for the pad.
        if (n & 1)
            b.codeBlock[n] = 0;

        uint16_t *codes = (uint16_t *)(b.codeBlock + inputCapacity);
        rc = UnpackLzwCodes(b.codeBlock, codes, inputCapacity + 1, n);
        if (rc != TIF_OK)
            break;
        // The strip's codes fill at most ExpansionBound(n) bytes, so expanding
        // into the whole rows that reach that far gives what S bytes would.
        uint32_t reach = size;
        uint32_t filledRows = bandRows;
        if (ExpansionBound(n) < size) {
            // size > 0, so rowBytes > 0.
            filledRows = (uint32_t)(ExpansionBound(n) / rowBytes) + 1;
            if (filledRows < bandRows)
                reach = filledRows * rowBytes;
            else
                filledRows = bandRows;
        }
        // filledRows <= bandRows, so the band's bytes are within bandSize.
        const uint32_t drawnBytes = filledRows * stride;
        if (!EnsureCapacity(&b.expanded, &expandedCapacity, reach == 0 ? 1 : reach, 0) ||
            !EnsureCapacity(&b.band, &bandCapacity, drawnBytes, HEAP_ZERO_MEMORY)) {
            rc = TIF_ERR_ALLOC;
            break;
        }
        uint32_t produced = 0;
        rc = ExpandCodes(b.table, codes, b.expanded, reach, &produced);
        if (rc != TIF_OK)
            break;
        // Rows the strip did not fill are zero, never bytes of an earlier strip.
        if (produced < reach)
            memset(b.expanded + produced, 0, reach - produced);

        StoreBandRows(ctx, b.expanded, b.band, filledRows, stride, predict);
        ctx->bandBits = b.band;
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
            memset(b.band, 0, 4);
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

    FreeLzwBuffers(&b);
    return rc;
}
