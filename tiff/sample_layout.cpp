// The sample layouts of the extended reading: grey or RGB with 16-bit samples
// or one extra sample, 2-bit grey and palette. Only called for the extended
// reading, after the directory is read, so the baseline's refusals and their
// order stay as they are.
#include "tiff/sample_layout.h"

#include "core/result_codes.h"

uint16_t AcceptSampleLayout(ImportContext *ctx)
{
    const uint32_t samples = ctx->samplesPerPixel, bits = ctx->bitsPerSample, photometric = ctx->photometric;
    if (photometric > 3)
        return TIF_ERR_DEPTH;
    if (bits == 2) {
        if (samples != 1 || photometric == 2)
            return TIF_ERR_DEPTH;
        ctx->sampleForm = kSamplesTwoBit;
        ctx->dibBitsPerPixel = 4;
        return TIF_OK;
    }
    const uint32_t colour = photometric == 2 ? 3 : 1;
    if ((bits != 8 && bits != 16) || photometric == 3 || samples < colour || samples > colour + 1)
        return TIF_ERR_DEPTH;
    ctx->sampleForm = colour == 3 ? kSamplesRgb : kSamplesGrey;
    ctx->dibBitsPerPixel = colour == 3 ? 24 : 8;
    // TIFF 6.0 ExtraSamples: 1 associated alpha, 2 unassociated; 0 (or none
    // given) is data of no stated meaning, and is not drawn.
    if (samples > colour && (ctx->extraSampleKind == 1 || ctx->extraSampleKind == 2))
        ctx->alphaKind = ctx->extraSampleKind;
    // Horizontal differencing belongs to the codecs that define it (LZW,
    // Deflate); on 16-bit samples it works on the 16-bit values.
    const uint32_t c = ctx->compression;
    ctx->wideDifferencing = bits == 16 && ctx->predictor == 2 && (c == 5 || c == 8 || c == 32946);
    return TIF_OK;
}
