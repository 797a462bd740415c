// Overflow-checked 32-bit size arithmetic. Each helper returns false, and leaves
// *out untouched, when the exact result does not fit in 32 bits.
#pragma once

#include <stdint.h>

static inline bool CheckedMul32(uint32_t a, uint32_t b, uint32_t *out)
{
    uint64_t p = (uint64_t)a * b;
    if (p > UINT32_MAX)
        return false;
    *out = (uint32_t)p;
    return true;
}

static inline bool CheckedAdd32(uint32_t a, uint32_t b, uint32_t *out)
{
    if (b > UINT32_MAX - a)
        return false;
    *out = a + b;
    return true;
}

// Row stride of a DIB: bytes rounded up to a multiple of 4.
static inline bool CheckedStride32(uint32_t rowBytes, uint32_t *out)
{
    if (rowBytes > UINT32_MAX - 3)
        return false;
    *out = (rowBytes + 3) & ~3u;
    return true;
}
