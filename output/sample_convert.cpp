// Samples into bitmap pixels: 16-bit samples to 8 bits, an alpha sample
// composited over a white page, 2-bit indices as 4-bit ones, as libtiff's
// RGBA interface reads them. Each row is converted in place, a pixel's samples
// read before its bitmap bytes are written, and writes no byte beyond the
// band's rows; the rows' padding is zero.
#include "output/sample_convert.h"

#include <string.h>

#include "core/checked.h"

// A 16-bit sample in the file's byte order.
static inline uint32_t Sample16(const uint8_t *p, bool bigEndian)
{
    return bigEndian ? (uint32_t)p[0] << 8 | p[1] : (uint32_t)p[1] << 8 | p[0];
}

// TIFF 6.0 Predictor 2 on 16-bit samples: each sample is the sum, modulo
// 2^16, of the differences before it in its row, sample by sample.
static void UndoWideDifferencing(uint8_t *row, uint32_t samples, uint32_t values, bool bigEndian)
{
    for (uint32_t k = samples; k < values; k++) {
        uint8_t *p = row + 2 * (size_t)k;
        uint32_t v = (Sample16(p, bigEndian) + Sample16(p - 2 * (size_t)samples, bigEndian)) & 0xFFFF;
        p[bigEndian ? 0 : 1] = (uint8_t)(v >> 8);
        p[bigEndian ? 1 : 0] = (uint8_t)v;
    }
}

// A colour or alpha sample of 16 bits to 8, rounded, as libtiff's RGBA
// interface does for RGB; its grey takes the high byte.
static inline uint32_t Rounded8(uint32_t v) { return (v + 128) / 257; }

// Over a white page: associated alpha adds the white the pixel lets through
// (saturated, for colours above their alpha); unassociated alpha first
// weighs the colour, rounded as libtiff premultiplies it.
static inline uint8_t OverWhite(uint32_t c, uint32_t a, uint32_t alphaKind)
{
    if (alphaKind == 2)
        return (uint8_t)((c * a + 127) / 255 + 255 - a);
    uint32_t v = c + 255 - a;
    return (uint8_t)(v > 255 ? 255 : v);
}

// 2-bit indices four to a byte become 4-bit ones two to a byte, from the back,
// so that the row may be converted where it lies (each source byte lies at or
// before the bitmap bytes made of it).
static void ExpandTwoBitRow(const uint8_t *src, uint8_t *dst, uint32_t dibRowBytes)
{
    for (uint32_t j = dibRowBytes; j-- > 0;) {
        uint32_t pair = (j & 1) ? src[j / 2] & 0x0F : src[j / 2] >> 4;
        dst[j] = (uint8_t)((pair >> 2) << 4 | (pair & 3));
    }
}

// One row of width pixels of grey or RGB samples, 8 or 16 bits, with the
// extra sample if any, into 8-bit grey or 24-bit BGR. dst may be src itself
// or lie before it by no more than the row's bytes shrink.
static void ConvertSampleRow(const ImportContext *ctx, const uint8_t *src, uint8_t *dst, uint32_t width)
{
    const uint32_t samples = ctx->samplesPerPixel;
    const bool wide = ctx->bitsPerSample == 16, bigEndian = ctx->bigEndian != 0;
    const bool rgb = ctx->sampleForm == kSamplesRgb;
    const uint32_t colour = rgb ? 3 : 1;
    const uint32_t alphaKind = ctx->alphaKind;
    // Grey is drawn as luminance: WhiteIsZero turns over before compositing.
    const bool whiteIsZero = !rgb && ctx->photometric == 0;
    const uint32_t step = wide ? 2 * samples : samples;
    for (uint32_t x = 0; x < width; x++, src += step) {
        uint32_t c[4] = {0, 0, 0, 0};
        for (uint32_t i = 0; i < samples; i++) {
            if (!wide)
                c[i] = src[i];
            else if (rgb || i >= colour)
                c[i] = Rounded8(Sample16(src + 2 * i, bigEndian));
            else
                c[i] = Sample16(src + 2 * i, bigEndian) >> 8;
        }
        if (whiteIsZero)
            c[0] = 255 - c[0];
        if (alphaKind != 0) {
            for (uint32_t i = 0; i < colour; i++)
                c[i] = OverWhite(c[i], c[colour], alphaKind);
        }
        if (rgb) {
            dst[0] = (uint8_t)c[2];
            dst[1] = (uint8_t)c[1];
            dst[2] = (uint8_t)c[0];
            dst += 3;
        } else {
            *dst++ = (uint8_t)c[0];
        }
    }
}

// Converts one row where it lies or towards the band's start.
static void ConvertRow(const ImportContext *ctx, uint8_t *src, uint8_t *dst)
{
    if (ctx->sampleForm == kSamplesTwoBit) {
        ExpandTwoBitRow(src, dst, ctx->dibRowBytes);
        return;
    }
    if (ctx->wideDifferencing)
        UndoWideDifferencing(src, ctx->samplesPerPixel, ctx->samplesPerPixel * ctx->imageWidth, ctx->bigEndian != 0);
    ConvertSampleRow(ctx, src, dst, ctx->imageWidth);
}

void ConvertBandSamples(ImportContext *ctx)
{
    // Both strides were formed by the decoder and the directory without
    // wrapping; the bitmap's is the smaller unless its rows are the longer
    // (2-bit), when both are the same.
    uint32_t bandStride = 0, dibStride = 0;
    CheckedStride32(BandRowBytes(ctx), &bandStride);
    CheckedStride32(ctx->dibRowBytes, &dibStride);
    uint8_t *band = ctx->bandBits;
    const uint32_t rows = ctx->bandRows;
    // Row r moves from r x bandStride to r x dibStride: rows in order never
    // write over one not yet converted.
    for (uint32_t r = 0; r < rows; r++) {
        uint8_t *dst = band + (size_t)r * dibStride;
        ConvertRow(ctx, band + (size_t)r * bandStride, dst);
        memset(dst + ctx->dibRowBytes, 0, dibStride - ctx->dibRowBytes);
    }
    ctx->bandBytes = rows * dibStride; // no more than the rows held at bandStride
}

void ConvertZeroPixel(ImportContext *ctx)
{
    uint8_t zero[8] = {0, 0, 0, 0, 0, 0, 0, 0}; // one pixel of at most 4 samples of 16 bits
    if (ctx->sampleForm == kSamplesTwoBit)
        ctx->bandBits[0] = 0;
    else
        ConvertSampleRow(ctx, zero, ctx->bandBits, 1);
}
