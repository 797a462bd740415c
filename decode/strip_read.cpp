// Strip data as the decoders see it: bytes read from the current file position,
// bit-reversed on arrival for FillOrder 2.
#include "decode/strip_read.h"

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
