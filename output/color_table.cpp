// The BITMAPINFO every band is drawn with and, on palette reference devices, the
// logical palette. Reads ColorMap and GrayResponseCurve only within their counts;
// on any failure nothing it allocated is left behind and bitmapInfo stays null.
#include "output/color_table.h"

#include "core/heap.h"
#include "core/result_codes.h"

uint32_t ColorTableEntries(uint32_t bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

// A device with 2 to 14 bits per pixel (planes x bits) works through a palette.
static bool IsPaletteDevice(HDC hdcRef)
{
    uint32_t planes = (uint32_t)GetDeviceCaps(hdcRef, PLANES);
    uint32_t bits = (uint32_t)GetDeviceCaps(hdcRef, BITSPIXEL);
    return planes * bits - 2u <= 12u;
}

static void SetEntry(BITMAPINFO *bmi, LOGPALETTE *pal, uint32_t i, uint8_t red, uint8_t green, uint8_t blue)
{
    RGBQUAD *q = &bmi->bmiColors[i];
    q->rgbRed = red;
    q->rgbGreen = green;
    q->rgbBlue = blue;
    PALETTEENTRY *e = &pal->palPalEntry[i];
    e->peRed = red;
    e->peGreen = green;
    e->peBlue = blue;
}

// 24-bit images on a palette device: 20 greys, the 6 x 6 x 6 cube, 20 blacks.
static void FillFixedPalette(LOGPALETTE *pal)
{
    for (uint32_t i = 0; i < 20; i++) {
        uint8_t v = (uint8_t)((255 * i) / 19);
        pal->palPalEntry[i].peRed = v;
        pal->palPalEntry[i].peGreen = v;
        pal->palPalEntry[i].peBlue = v;
    }
    for (uint32_t r = 0; r < 6; r++)
        for (uint32_t g = 0; g < 6; g++)
            for (uint32_t b = 0; b < 6; b++) {
                PALETTEENTRY *e = &pal->palPalEntry[20 + 36 * r + 6 * g + b];
                e->peRed = (uint8_t)(51 * r);
                e->peGreen = (uint8_t)(51 * g);
                e->peBlue = (uint8_t)(51 * b);
            }
    // Entries 236 to 255 stay zero (black) in the zero-filled block.
}

// TIFF 6.0 GrayResponseCurve: value / 10^GrayResponseUnit is the optical density
// in 0..2, so value * 255 / (2 * 10^unit) maps it onto 0..255. D is formed in
// 32 bits and is 0 from unit 31 on (2^32 divides it), which ends the import with
// the code a division fault would give.
static uint16_t FillFromGrayCurve(ImportContext *ctx, BITMAPINFO *bmi, LOGPALETTE *pal, uint32_t n)
{
    if (ctx->grayResponseUnit >= 31)
        return TIF_ERR_EXCEPTION;
    uint32_t d = 2;
    for (uint32_t k = 0; k < ctx->grayResponseUnit; k++)
        d *= 10u; // wraps in 32 bits; stays nonzero below unit 31
    for (uint32_t i = 0; i < n; i++) {
        uint32_t v = (ctx->grayResponseCurve[i] * 255u) / d;
        if (ctx->photometric == 0)
            v = 255u - v;
        uint8_t c = (uint8_t)v;
        SetEntry(bmi, pal, i, c, c, c);
    }
    return TIF_OK;
}

static void ReleaseBitmapInfo(ImportContext *ctx)
{
    HeapFree(filterHeap, 0, ctx->bitmapInfo);
    ctx->bitmapInfo = NULL;
}

uint16_t BuildColorTable(ImportContext *ctx)
{
    bool paletteDevice = IsPaletteDevice(ctx->hdcRef);
    uint32_t n = ColorTableEntries(ctx->dibBitsPerPixel);
    if (n == 0 && ctx->dibBitsPerPixel != 24)
        return TIF_ERR_DEPTH;
    // 2-bit indices drawn as 4-bit ones use the first 4 of the 16 entries;
    // the others stay black and are never drawn.
    const uint32_t used = ctx->sampleForm == kSamplesTwoBit ? 4 : n;

    // n <= 256, so neither size can wrap.
    // Both blocks are held in the context from the start, so that the
    // attempt's clean-up frees them when a fault ends the table early.
    BITMAPINFO *bmi = (BITMAPINFO *)HeapAlloc(filterHeap, HEAP_ZERO_MEMORY, sizeof(BITMAPINFOHEADER) + 4 * n);
    if (!bmi)
        return TIF_ERR_ALLOC;
    ctx->bitmapInfo = bmi;
    BITMAPINFOHEADER *h = &bmi->bmiHeader;
    h->biSize = sizeof(BITMAPINFOHEADER);
    h->biWidth = (LONG)ctx->imageWidth;
    h->biHeight = (LONG)ctx->imageLength;
    h->biPlanes = 1;
    h->biBitCount = (WORD)ctx->dibBitsPerPixel;
    h->biCompression = BI_RGB;
    // Recorders take the colour-table length from biClrUsed; biSizeImage is set
    // per band by OutputBand.
    h->biClrUsed = n;

    uint32_t paletteEntries = n != 0 ? n : 256;
    ctx->paletteRecord =
        (LOGPALETTE *)HeapAlloc(filterHeap, HEAP_ZERO_MEMORY, sizeof(LOGPALETTE) + 4 * paletteEntries);
    LOGPALETTE *pal = ctx->paletteRecord;
    if (!pal) {
        ReleaseBitmapInfo(ctx);
        return TIF_ERR_ALLOC;
    }

    // A ColorMap or curve shorter than the table it would fill counts as absent.
    // The converter draws its grey as luminance, by a plain ramp.
    bool haveColorMap = ctx->colorMap && ctx->colorMapCount / 3 >= used;
    bool haveCurve = ctx->grayResponseCurve && ctx->grayResponseCurveCount >= used &&
                     ctx->sampleForm != kSamplesGrey;
    if (n == 0) {
        if (paletteDevice)
            FillFixedPalette(pal);
    } else if (haveColorMap) {
        // TIFF 6.0 ColorMap: 16-bit values, of which the high byte is the 8-bit colour.
        const uint32_t *map = ctx->colorMap;
        for (uint32_t i = 0; i < used; i++)
            SetEntry(bmi, pal, i, (uint8_t)(map[i] >> 8), (uint8_t)(map[used + i] >> 8),
                     (uint8_t)(map[2 * used + i] >> 8));
    } else if (haveCurve) {
        uint16_t rc = FillFromGrayCurve(ctx, bmi, pal, used);
        if (rc != TIF_OK) {
            FreeStageBuffers(ctx);
            ReleaseBitmapInfo(ctx);
            return rc;
        }
    } else {
        // CCITT data (Modified Huffman, and Group 3 and 4 with the extended
        // reading) is WhiteIsZero in effect, whatever the tag says; converted
        // grey samples are turned over by the converter already.
        const bool ccitt = ctx->compression == 2 || ctx->compression == 3 || ctx->compression == 4;
        bool invert = (ctx->photometric == 0 && ctx->sampleForm != kSamplesGrey) || (ctx->photometric == 1 && ccitt);
        for (uint32_t i = 0; i < used; i++) {
            uint32_t v = (255 * i) / (used - 1);
            uint8_t c = (uint8_t)(invert ? 255 - v : v);
            SetEntry(bmi, pal, i, c, c, c);
        }
    }

    if (paletteDevice) {
        pal->palVersion = 0x300;
        pal->palNumEntries = (WORD)paletteEntries;
        // Without a palette the image is still drawn, only less faithfully.
        ctx->hPalette = CreatePalette(pal);
    }
    FreeStageBuffers(ctx);
    return TIF_OK;
}
