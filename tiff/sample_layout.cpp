// The sample layouts of the extended reading: grey or RGB with 16-bit samples
// or one extra sample, 2-bit grey and palette, in tiles or planes. Only
// called for the extended reading, after the directory is read, so the
// baseline's refusals and their order stay as they are.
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

uint16_t AcceptPieceLayout(ImportContext *ctx)
{
    const bool tiled = ctx->tileWidth != 0 || ctx->tileLength != 0;
    if (ctx->samplesPerPixel == 1)
        ctx->planar = 1; // one sample: its plane is the image
    if (!tiled && ctx->planar == 1)
        return TIF_OK;
    // TIFF 6.0: tile widths are multiples of 16, so every tile starts on a
    // byte of its row whatever the depth.
    if (tiled && (ctx->tileWidth == 0 || ctx->tileLength == 0 || ctx->tileWidth % 16 != 0))
        return TIF_ERR_FORMAT;
    const uint64_t width = tiled ? ctx->tileWidth : ctx->imageWidth;
    const uint64_t length = tiled ? ctx->tileLength : ctx->rowsPerStrip;
    const uint64_t across = (ctx->imageWidth + width - 1) / width;
    const uint64_t down = (ctx->imageLength + length - 1) / length;
    const uint64_t planes = ctx->planar == 2 ? ctx->samplesPerPixel : 1;
    // across <= 2^28 (widths of 16 and more) or 1, down <= 2^32, planes <= 4: no wrap.
    if (across * down * planes > ctx->stripCount || !ctx->stripByteCounts ||
        ctx->stripByteCountsCount < ctx->stripCount)
        return TIF_ERR_FORMAT;
    if (!tiled) {
        ctx->tileWidth = ctx->imageWidth;
        ctx->tileLength = ctx->rowsPerStrip;
    }
    ctx->pieceGrid = 1;
    ctx->wideDifferencing = 0;
    if (ctx->sampleForm == kSamplesAsStored && ctx->bitsPerPixel == 24) {
        ctx->sampleForm = kSamplesRgb;
        ctx->alphaKind = 0;
    }
    return TIF_OK;
}
