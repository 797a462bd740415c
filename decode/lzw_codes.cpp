// The LZW code cutter (TIFF 6.0, Compression 5): a strip's bytes, taken as
// 16-bit words high byte first, cut into codes of 9 to 12 bits, widened one
// code early as TIFF writers do. Reads stay inside the strip's bytes and its
// pad byte, and the list never outgrows its capacity.
#include <string.h>

#if defined(__x86_64__) && !defined(QUILL_NO_CPU_DISPATCH)
#include <immintrin.h>
#endif

#include "core/result_codes.h"
#include "decode/big_endian.h"
#include "decode/cpu_features.h"
#include "decode/lzw_internal.h"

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

// How a group cutter ends: *used past the taken codes of width bits, *cut
// their number; returns code (the Clear or EndOfInformation that stopped it,
// or 0).
static inline uint32_t EndCut(uint64_t *used, uint32_t *cut, uint32_t taken, uint32_t width, uint32_t code)
{
    *used += (uint64_t)taken * width;
    *cut = taken;
    return code;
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
            return EndCut(used, cut, taken + j + 1, W, codes[j]);
        }
        taken += 8;
    }
    return EndCut(used, cut, taken, W, 0);
}

#if defined(__x86_64__) && !defined(QUILL_NO_CPU_DISPATCH)
// CutGroups with AVX2, a group at a time: its bytes (16 loaded from the
// group's first, as far as the caller's bound of 128 bits from its first code
// allows) are gathered so that lane i holds the four bytes from code i's first
// on, most significant first; one shift per lane (the same for every group)
// and a mask leave the code, and eight codes are stored as eight 16-bit words.
template <uint32_t W>
__attribute__((target("avx2"))) static uint32_t CutGroupsAvx2(const uint8_t *input, uint64_t *used, uint16_t *codes,
                                                              uint64_t groups, uint32_t *cut)
{
    const uint32_t off = (uint32_t)(*used & 7);
    alignas(32) int8_t order[32];
    alignas(32) uint32_t shifts[8];
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t bit = off + i * W;
        for (uint32_t k = 0; k < 4; ++k)
            order[4 * i + k] = (int8_t)((bit >> 3) + 3 - k); // lane bytes low to high: the word's last first
        shifts[i] = 32 - W - (bit & 7);
    }
    const __m256i gather = _mm256_load_si256(reinterpret_cast<const __m256i *>(order));
    const __m256i shift = _mm256_load_si256(reinterpret_cast<const __m256i *>(shifts));
    const __m256i mask = _mm256_set1_epi32((1 << W) - 1);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i end = _mm256_set1_epi32(kLzwEnd);
    const uint8_t *at = input + (*used >> 3);
    uint32_t taken = 0;
    for (uint64_t g = 0; g < groups; ++g, at += W, codes += 8) {
        const __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)));
        const __m256i v = _mm256_and_si256(_mm256_srlv_epi32(_mm256_shuffle_epi8(bytes, gather), shift), mask);
        // Packing works within each half: codes 0-3 in the low one, 4-7 in the high one.
        const __m256i packed = _mm256_packus_epi32(v, v);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(codes),
                         _mm_unpacklo_epi64(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1)));
        const uint32_t special = (uint32_t)_mm256_movemask_ps(
            _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_or_si256(v, one), end))); // 256 or 257
        if (special != 0) {
            const uint32_t j = (uint32_t)__builtin_ctz(special);
            return EndCut(used, cut, taken + j + 1, W, codes[j]);
        }
        taken += 8;
    }
    return EndCut(used, cut, taken, W, 0);
}
#endif

// Cuts the codes from bit *used on that can neither reach the end of the
// strip (totalBits), nor fill the list, nor widen the next code: no checks
// but for Clear and EndOfInformation. counter is below the limit of the
// current width. Each is cut by one load that stays inside the strip's bytes,
// whole groups of eight first. Returns the Clear or EndOfInformation code that
// stopped it (0 when none came); *cut gets the codes taken, stored from
// codes[*count] on.
static uint32_t CutUncheckedCodes(const uint8_t *input, uint64_t totalBits, uint64_t *used, uint32_t width,
                                  uint32_t counter, uint16_t *codes, uint32_t *count, uint32_t codeCapacity,
                                  uint32_t *cut)
{
    const uint32_t limit = width == 9 ? 512 : width == 10 ? 1024 : width == 11 ? 2048 : (uint32_t)kLzwCounterLimit;
    uint64_t quick = limit - counter - 1;
    const uint64_t byBits = (totalBits - *used - 1) / width; // used + width < totalBits for each
    if (byBits < quick)
        quick = byBits;
    // The load for a code at bit u reads bytes u / 8 to u / 8 + 3, inside
    // the strip while u <= totalBits - 32.
    const uint64_t byLoads = totalBits - *used >= 32 ? (totalBits - 32 - *used) / width + 1 : 0;
    if (byLoads < quick)
        quick = byLoads;
    if (codeCapacity - *count < quick)
        quick = codeCapacity - *count;
    // Whole groups of eight first, while their loads stay inside the strip.
    uint64_t groups = quick / 8;
    const uint64_t byGroupLoads = totalBits - *used >= 128 ? (totalBits - 128 - *used) / (8 * width) + 1 : 0;
    if (byGroupLoads < groups)
        groups = byGroupLoads;
    uint32_t special = 0;
    *cut = 0;
    if (groups > 0) {
        uint16_t *to = codes + *count;
#if defined(__x86_64__) && !defined(QUILL_NO_CPU_DISPATCH)
        if (ProcessorPaths().avx2CodeCutter) {
            switch (width) {
            case 9: special = CutGroupsAvx2<9>(input, used, to, groups, cut); break;
            case 10: special = CutGroupsAvx2<10>(input, used, to, groups, cut); break;
            case 11: special = CutGroupsAvx2<11>(input, used, to, groups, cut); break;
            default: special = CutGroupsAvx2<12>(input, used, to, groups, cut); break;
            }
        } else
#endif
        switch (width) {
        case 9: special = CutGroups<9>(input, used, to, groups, cut); break;
        case 10: special = CutGroups<10>(input, used, to, groups, cut); break;
        case 11: special = CutGroups<11>(input, used, to, groups, cut); break;
        default: special = CutGroups<12>(input, used, to, groups, cut); break;
        }
        *count += *cut;
    }
    const uint32_t mask = (1u << width) - 1;
    while (special == 0 && *cut < quick) {
        uint32_t w;
        memcpy(&w, input + (*used >> 3), 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        w = __builtin_bswap32(w);
#endif
        const uint32_t code = (w >> (32 - width - (uint32_t)(*used & 7))) & mask;
        *used += width;
        codes[(*count)++] = (uint16_t)code;
        ++*cut;
        if ((code | 1u) == kLzwEnd) // 256 or 257
            return code;
    }
    return special;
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
        // First the codes that need no checks.
        uint32_t cut;
        const uint32_t special =
            CutUncheckedCodes(input, totalBits, &used, width, counter, codes, &count, codeCapacity, &cut);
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
