// Band sizes and row copies shared by the strip decoders. Every product is
// exact, so no wrapped value sizes a band.
#include "decode/band_rows.h"

#include <string.h>

#if defined(__x86_64__) && !defined(QUILL_NO_CPU_DISPATCH)
#include <tmmintrin.h>
#endif

#include "core/result_codes.h"
#include "decode/cpu_features.h"

uint16_t ScaledBandLimit(const ImportContext *ctx, uint32_t *limit)
{
    typedef unsigned __int128 u128;
    uint64_t divisor = (uint64_t)ctx->zoomNum * ctx->devDpiY;
    if (divisor == 0 || ctx->scaledRowBytes == 0)
        return TIF_ERR_EXCEPTION;
    // 60000 / scaledRowBytes truncates first; the products after it are exact.
    u128 rows = (u128)(60000u / ctx->scaledRowBytes) * ctx->zoomDen * ctx->yDpi / divisor;
    *limit = rows > UINT32_MAX ? UINT32_MAX : (uint32_t)rows;
    return TIF_OK;
}

uint16_t BandHeight(const ImportContext *ctx, uint32_t stride, uint32_t maxBandBytes, uint32_t *height)
{
    uint32_t h;
    if ((uint64_t)ctx->imageLength * stride <= maxBandBytes)
        h = ctx->imageLength;
    else
        h = maxBandBytes / stride;
    if (ctx->options & kOptionScale) {
        uint32_t limit = 0;
        uint16_t rc = ScaledBandLimit(ctx, &limit);
        if (rc != TIF_OK)
            return rc;
        if (limit < h)
            h = limit;
    }
    *height = h == 0 ? 1 : h;
    return TIF_OK;
}

static inline uint32_t Load32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

static inline void Store32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

#if defined(__x86_64__) && !defined(QUILL_NO_CPU_DISPATCH)
// Four pixels per 16-byte shuffle, stepping 12 bytes; the four bytes after
// them are stored unchanged and rewritten by the next step. Stops while 16
// bytes remain to be read, so nothing outside the row is touched. Returns the
// bytes done.
__attribute__((target("ssse3"))) static uint32_t ExchangeBlocksSsse3(uint8_t *dst, const uint8_t *src,
                                                                     uint32_t rowBytes)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    uint32_t k = 0;
    for (; rowBytes - k >= 16; k += 12) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + k));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + k), _mm_shuffle_epi8(v, order));
    }
    return k;
}
#endif

// Four pixels at a time as three little-endian words, all loaded before any is
// stored, so that it also works in place; the last pixels by bytes.
//   in:  R0 G0 B0 R1 | G1 B1 R2 G2 | B2 R3 G3 B3
//   out: B0 G0 R0 B1 | G1 R1 B2 G2 | R2 B3 G3 R3
static void ExchangeRow(uint8_t *dst, const uint8_t *src, uint32_t rowBytes)
{
    uint32_t k = 0;
#if defined(__x86_64__) && !defined(QUILL_NO_CPU_DISPATCH)
    if (ProcessorPaths().ssse3Exchange)
        k = ExchangeBlocksSsse3(dst, src, rowBytes);
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; rowBytes - k >= 12; k += 12) {
        const uint32_t w0 = Load32(src + k), w1 = Load32(src + k + 4), w2 = Load32(src + k + 8);
        const uint32_t o0 = ((w0 >> 16) & 0xFFu) | (w0 & 0xFF00u) | ((w0 & 0xFFu) << 16) | ((w1 & 0xFF00u) << 16);
        const uint32_t o1 = (w1 & 0xFFu) | ((w0 >> 24) << 8) | ((w2 & 0xFFu) << 16) | (w1 & 0xFF000000u);
        const uint32_t o2 = ((w1 >> 16) & 0xFFu) | ((w2 >> 24) << 8) | (w2 & 0xFF0000u) | ((w2 & 0xFF00u) << 16);
        Store32(dst + k, o0);
        Store32(dst + k + 4, o1);
        Store32(dst + k + 8, o2);
    }
#endif
    for (; rowBytes - k >= 3; k += 3) {
        const uint8_t r = src[k];
        dst[k + 1] = src[k + 1];
        dst[k] = src[k + 2];
        dst[k + 2] = r;
    }
}

void CopyRowToBand(uint8_t *dst, const uint8_t *src, uint32_t rowBytes, bool rgb)
{
    if (!rgb)
        memcpy(dst, src, rowBytes);
    else
        ExchangeRow(dst, src, rowBytes); // rowBytes is 3 * imageWidth: whole pixels only
}

void ExchangeRedBlueInRow(uint8_t *row, uint32_t rowBytes) { ExchangeRow(row, row, rowBytes); }
