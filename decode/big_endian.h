// Eight bytes as one word, the first byte the most significant: how the
// decoders read codes that are stored most significant bit first.
#pragma once

#include <stdint.h>
#include <string.h>

static inline uint64_t LoadBigEndian64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}
