// What the LZW code cutter (lzw_codes.cpp), the expander (lzw_expand.cpp) and
// the strip driver (lzw.cpp) share: the special codes, the layout of the
// expansion's work buffer and the string spans it copies from.
// Only decode/lzw*.cpp include this header.
#pragma once

#include <stdint.h>

#include "decode/lzw.h"

enum : uint32_t {
    kLzwClear = 256,
    kLzwEnd = 257,
    kLzwFirstFree = 258,
    // Counting the codes after a Clear code, the 3838th leaves the counter at 4096.
    kLzwCounterLimit = 4096,
};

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

// The table's spans before the first code: the single bytes at their places
// in the prefix, and the two special codes.
void PrepareSpans(LzwSpan *spans);

// The size of a work buffer of the layout above for a capacity.
bool WorkBufferSize(uint32_t capacity, uint32_t *out);

// The prefix from the table's single-byte entries (the bytes 0 to 255 when
// table is NULL), and zeros after them for the pieces that read past 255.
void PreparePrefix(uint8_t *base, const LzwStringEntry *table);

// Expands the code list into base + kLzwPrefix; *produced gets the number of
// bytes written (at most capacity). The list ends with 257, as UnpackLzwCodes
// leaves it. base holds kLzwPrefix + capacity + kLzwSlack bytes, its prefix
// as described above.
uint16_t ExpandCodes(LzwSpan *spans, const uint16_t *codes, uint8_t *base, uint32_t capacity, uint32_t *produced);
