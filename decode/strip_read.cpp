// Strip data as the decoders see it: bytes read from the current file position,
// bit-reversed on arrival for FillOrder 2; and the band height limit of a
// scaled import, computed exactly so that no wrapped product sizes a band.
#include "decode/strip_read.h"

#include "filter/result_codes.h"
#include "output/band_output.h"
#include "tiff/file_io.h"

bool ReadStripBytes(ImportContext *ctx, uint8_t *buffer, uint32_t count, uint32_t *delivered)
{
    *delivered = 0;
    if (!ReadUpTo(ctx, buffer, count, delivered))
        return false;
    // Only the delivered bytes are reversed; the rest of the buffer is the caller's.
    if (ctx->reverseBits)
        ReverseBandBits(buffer, *delivered);
    return true;
}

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
