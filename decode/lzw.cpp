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

uint16_t UnpackLzwCodes(uint8_t *input, uint16_t *codes, uint32_t codeCapacity, uint32_t n)
{
    // The strip is read as 16-bit words, high byte first; an odd strip's last
    // word takes input[n] (the pad byte) as its low half.
    uint64_t words = (uint64_t)n / 2 + (n & 1);
    if (words == 0)
        return TIF_ERR_FORMAT;
    const uint64_t totalBits = words * 16;

    uint64_t used = 0; // bits of the strip already cut
    uint32_t acc = 0;  // the low accBits bits are loaded but not yet cut
    uint32_t accBits = 0;
    const uint8_t *next = input;
    uint32_t width = 9;
    uint32_t counter = kLzwFirstFree;
    uint32_t count = 0;

    for (;;) {
        uint32_t code;
        // A code that reaches the end of the last word, or would need bits
        // beyond it, is the end of the strip: 257 stands in its place.
        if (used + width >= totalBits) {
            code = kLzwEnd;
        } else {
            // used + width < totalBits, so every byte loaded lies inside the words.
            while (accBits < width) {
                acc = (acc << 8) | *next++;
                accBits += 8;
            }
            accBits -= width;
            code = (acc >> accBits) & ((1u << width) - 1);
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

// Expands the code list into out; *produced gets the number of bytes written
// (at most capacity). The list ends with 257, as UnpackLzwCodes leaves it.
static uint16_t ExpandCodes(LzwStringEntry *table, const uint16_t *codes, uint8_t *out, uint32_t capacity,
                            uint32_t *produced)
{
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
        out[count++] = (uint8_t)k;
        uint8_t first = (uint8_t)k;
        uint32_t prev = k;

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
            uint8_t *p;
            if (code < nextFree) {
                length = table[code].length;
                if (length > capacity - count)
                    break;
                // Written from the back by the stored length; the prefix chain of an
                // entry made since the Clear has exactly `length` links.
                p = out + count + length;
                uint32_t e = code;
                for (uint32_t i = 0; i < length; ++i) {
                    *--p = table[e].lastByte;
                    e = table[e].prefix;
                }
            } else if (code == nextFree) {
                // KwKwK: the encoder used the entry it was just making, prev's
                // string followed by its own first byte.
                length = table[prev].length + 1;
                if (length > capacity - count)
                    break;
                p = out + count + length;
                *--p = first;
                uint32_t e = prev;
                for (uint32_t i = 1; i < length; ++i) {
                    *--p = table[e].lastByte;
                    e = table[e].prefix;
                }
            } else {
                rc = TIF_ERR_FORMAT;
                break;
            }
            first = *p;
            count += length;

            LzwStringEntry *entry = &table[nextFree];
            entry->prefix = prev;
            entry->length = table[prev].length + 1;
            entry->lastByte = first;
            if (++nextFree == kLzwTableSize) {
                rc = TIF_ERR_FORMAT;
                break;
            }
            prev = code;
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
    if (ctx->stripByteCounts == NULL || ctx->stripByteCountsCount < ctx->stripCount) {
        uint32_t worst;
        if (!UncountedInputCapacity(expandedSize, &worst))
            return TIF_ERR_ALLOC;
        if (worst > inputCapacity)
            inputCapacity = worst;
        if (!CodeBlockSize(inputCapacity, &blockSize))
            return TIF_ERR_ALLOC;
    }

    LzwBuffers b = {NULL, NULL, NULL, NULL};
    b.codeBlock = (uint8_t *)HeapAlloc(filterHeap, 0, blockSize);
    if (b.codeBlock != NULL)
        b.expanded = (uint8_t *)HeapAlloc(filterHeap, 0, expandedSize == 0 ? 1 : expandedSize);
    if (b.expanded != NULL)
        b.band = (uint8_t *)HeapAlloc(filterHeap, HEAP_ZERO_MEMORY, bandSize == 0 ? 1 : bandSize);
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
    ctx->bandRows = bandRows;
    ctx->bandBytes = bandSize;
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
        uint32_t produced = 0;
        rc = ExpandCodes(b.table, codes, b.expanded, size, &produced);
        if (rc != TIF_OK)
            break;
        // Rows the strip did not fill are zero, never bytes of an earlier strip.
        if (produced < size)
            memset(b.expanded + produced, 0, size - produced);

        StoreBandRows(ctx, b.expanded, b.band, bandRows, stride, predict);
        ctx->bandTop = bandTop;
        rc = OutputBand(ctx);
        if (rc != TIF_OK)
            break;

        bandTop += bandRows;
        remaining -= bandRows;
        if (remaining < bandRows) {
            // remaining < bandRows, so these products are below the first ones.
            bandRows = remaining;
            size = rowBytes * remaining;
            ctx->bandRows = bandRows;
            ctx->bandBytes = stride * remaining;
        }
    }

    FreeLzwBuffers(&b);
    return rc;
}
