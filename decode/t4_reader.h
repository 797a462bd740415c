// What the CCITT row decoders share: look-up tables built at compile time from
// the T.4 rows of t4_codes.h, a bit reader that never reads beyond its end,
// one run's decoding and the setting of a black run. Internal to decode/.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "decode/big_endian.h"
#include "decode/t4_codes.h"

enum : uint32_t { kLookupBits = 13 }; // the longest code: black make-up codes of 13 bits

// Each entry packs a code's value (biased by 3 so that the markers fit) above
// its length in bits; an entry of 0 belongs to no code.
struct CodeLookup {
    uint16_t entry[1u << kLookupBits];
    bool sound; // every bit string begins with exactly one code
};

constexpr uint16_t PackEntry(int32_t value, uint32_t bitCount)
{
    return (uint16_t)(((uint32_t)(value + 3) << 4) | bitCount);
}
constexpr int32_t EntryValue(uint16_t entry) { return (int32_t)(entry >> 4) - 3; }
constexpr uint32_t EntryBits(uint16_t entry) { return entry & 15u; }

// A code of n bits owns the 2^(13 - n) indices that begin with it.
constexpr void PlaceRows(CodeLookup &t, const T4CodeRow *rows, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const T4CodeRow &r = rows[i];
        if (r.bitCount == 0 || r.bitCount > kLookupBits || (r.code >> r.bitCount) != 0) {
            t.sound = false;
            continue;
        }
        uint32_t first = (uint32_t)r.code << (kLookupBits - r.bitCount);
        uint32_t span = 1u << (kLookupBits - r.bitCount);
        for (uint32_t k = 0; k < span; k++) {
            if (t.entry[first + k] != 0)
                t.sound = false; // two codes share a prefix
            t.entry[first + k] = PackEntry(r.runLength, r.bitCount);
        }
    }
}

template <size_t N>
constexpr void Place(CodeLookup &t, const T4CodeRow (&rows)[N])
{
    PlaceRows(t, rows, N);
}

enum T4Table { kWhiteRuns, kBlackRuns, kModes };

constexpr CodeLookup BuildLookup(T4Table which)
{
    CodeLookup t{};
    t.sound = true;
    if (which == kBlackRuns) {
        Place(t, kT4BlackTerminating);
        Place(t, kT4BlackMakeUp);
        Place(t, kT4BlackMarkers);
        Place(t, kT4ExtendedMakeUp);
    } else if (which == kWhiteRuns) {
        Place(t, kT4WhiteTerminating);
        Place(t, kT4WhiteMakeUp);
        Place(t, kT4WhiteMarkers);
        Place(t, kT4ExtendedMakeUp);
    } else {
        Place(t, kT4Modes);
    }
    for (uint32_t i = 0; i < (1u << kLookupBits); i++)
        if (t.entry[i] == 0)
            t.sound = false; // a bit string that no code or marker covers
    return t;
}

inline constexpr CodeLookup kWhiteLookup = BuildLookup(kWhiteRuns);
inline constexpr CodeLookup kBlackLookup = BuildLookup(kBlackRuns);
inline constexpr CodeLookup kModeLookup = BuildLookup(kModes);
static_assert(kWhiteLookup.sound, "the white T.4 codes and markers must form a complete prefix code");
static_assert(kBlackLookup.sound, "the black T.4 codes and markers must form a complete prefix code");
static_assert(kModeLookup.sound, "the T.4 mode codes and markers must form a complete prefix code");

// The coded bits, most significant first, left-aligned in acc. Bits beyond the
// available input read as 0; a code that needs them has run out of data.
struct BitReader {
    const uint8_t *base;
    uint32_t next, end; // next byte to fetch, one past the last available byte
    uint64_t acc;
    uint32_t count; // real bits in acc
    uint64_t taken; // bits consumed since the reader began
};

enum RunStatus { kRunDone, kRunOutOfData, kRunInvalid, kRunTooLong, kRunEndOfLine };

// With eight bytes available, one load tops acc up to 56 bits or more without
// a loop: the whole bytes it adds are counted, and the bits beyond count are
// those of the next bytes, which a later top-up writes again unchanged.
static inline void Refill(BitReader *r)
{
    if (r->end - r->next >= 8) {
        r->acc |= LoadBigEndian64(r->base + r->next) >> r->count;
        r->next += (63 - r->count) >> 3;
        r->count |= 56;
        return;
    }
    while (r->count <= 56 && r->next < r->end) {
        r->acc |= (uint64_t)r->base[r->next++] << (56 - r->count);
        r->count += 8;
    }
}

// Takes n <= count bits.
static inline void TakeBits(BitReader *r, uint32_t n)
{
    r->acc = n < 64 ? r->acc << n : 0;
    r->count -= n;
    r->taken += n;
}

// One run: make-up codes of one colour, added up, then a terminating code; or
// an end of line in their place, which with eolCoversRest (Modified Huffman)
// is a run of the rest of the row. The sum is checked after every code, so it
// never exceeds remaining.
static inline RunStatus DecodeRun(BitReader *r, const CodeLookup &table, uint32_t remaining, uint32_t *run,
                                  bool eolCoversRest)
{
    uint32_t sum = 0;
    for (;;) {
        Refill(r);
        uint16_t e = table.entry[r->acc >> (64 - kLookupBits)];
        uint32_t bits = EntryBits(e);
        if (bits > r->count)
            return kRunOutOfData;
        r->acc <<= bits;
        r->count -= bits;
        r->taken += bits;
        int32_t v = EntryValue(e);
        if (v == kT4EndOfLine) {
            if (!eolCoversRest)
                return kRunEndOfLine;
            *run = remaining;
            return kRunDone;
        }
        if (v < 0)
            return kRunInvalid;
        if ((uint32_t)v > remaining - sum)
            return kRunTooLong;
        sum += (uint32_t)v;
        if (v < 64) {
            *run = sum;
            return kRunDone;
        }
    }
}

// Sets pixels [first, first + count) of the row to 1; first + count <= width,
// which rowBytes covers.
static inline void SetBlackRun(uint8_t *row, uint32_t rowBytes, uint32_t first, uint32_t count)
{
    uint32_t byte = first / 8;
    uint32_t bit = first % 8;
    // A run within the eight row bytes from its first: one word, read, ORed, stored.
    if (bit + count <= 64 && rowBytes - byte >= 8) {
        const uint64_t mask = (~0ull >> bit) & ~((~0ull >> 1) >> (bit + count - 1));
        uint64_t word = LoadBigEndian64(row + byte) | mask;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        word = __builtin_bswap64(word);
#endif
        memcpy(row + byte, &word, 8);
        return;
    }
    if (bit != 0) {
        uint32_t inFirst = 8 - bit < count ? 8 - bit : count;
        row[byte] |= (uint8_t)((0xFFu >> bit) & ~(0xFFu >> (bit + inFirst)));
        count -= inFirst;
        byte++;
    }
    if (count >= 8) {
        memset(row + byte, 0xFF, count / 8);
        byte += count / 8;
        count %= 8;
    }
    if (count != 0)
        row[byte] |= (uint8_t)(0xFF00u >> count);
}
