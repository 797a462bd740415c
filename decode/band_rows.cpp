// Band sizes and row copies shared by the strip decoders. Every product is
// exact, so no wrapped value sizes a band.
#include "decode/band_rows.h"

#include <string.h>

#include "filter/result_codes.h"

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

void CopyRowToBand(uint8_t *dst, const uint8_t *src, uint32_t rowBytes, bool rgb)
{
    if (!rgb) {
        memcpy(dst, src, rowBytes);
        return;
    }
    // rowBytes is 3 * imageWidth for 24 bits: whole pixels only.
    for (uint32_t k = 0; k + 2 < rowBytes; k += 3) {
        dst[k] = src[k + 2];
        dst[k + 1] = src[k + 1];
        dst[k + 2] = src[k];
    }
}
