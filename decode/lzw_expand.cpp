// The LZW expander: a code list turned into bytes through the string table,
// each string copied into place from a span already written. Writes stay
// within the capacity and its slack, and no byte beyond a string's end
// outlives the expansion.
#include <string.h>

#include "core/checked.h"
#include "core/heap.h"
#include "core/result_codes.h"
#include "decode/lzw_internal.h"

// Entries 256 and 257 carry a length no string has, so the capacity test of
// the hot loop also catches them (every capacity is below it: its work buffer
// is sized in 32 bits).
static const uint32_t kLzwSpecialLength = 0xFFFFFFFFu;

void PrepareSpans(LzwSpan *spans)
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

uint16_t ExpandCodes(LzwSpan *spans, const uint16_t *codes, uint8_t *base, uint32_t capacity, uint32_t *produced)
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

bool WorkBufferSize(uint32_t capacity, uint32_t *out)
{
    uint32_t withPrefix;
    return CheckedAdd32(capacity, kLzwPrefix, &withPrefix) && CheckedAdd32(withPrefix, kLzwSlack, out);
}

void PreparePrefix(uint8_t *base, const LzwStringEntry *table)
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
