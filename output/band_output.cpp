// Draws one decoded band into the metafile: at image size with one StretchDIBits,
// or stretched into a memory bitmap of the reference device and copied in with
// BitBlt. A band the GDI does not draw is TIF_ERR_ALLOC. Reads at most
// bandBytes bytes of the band; the GDI objects of a band are held in the
// context while they exist and deleted before it returns.
#include "output/band_output.h"

#include "core/result_codes.h"
#include "output/sample_convert.h"

// StretchDIBits answers with the rows it drew, into a recording as into a
// memory bitmap (so do Windows' GDI, Wine's and ours): 0 (or GDI_ERROR) for a
// band of rows is a band not drawn. Bands of no rows are never drawn at all.
static bool StretchDrew(int answer)
{
    return answer > 0;
}

__extension__ typedef unsigned __int128 Uint128;

// Stretches the band's sourceRows rows of sourceWidth pixels into a w x h
// memory bitmap and copies that into the metafile at device row yTop. The
// monochrome path keeps the memory DC's default stretch mode, which keeps a
// black pixel of a reduced group black.
static uint16_t DrawScaledBand(ImportContext *ctx, int yTop, int w, int h, uint32_t sourceRows, uint32_t sourceWidth)
{
    bool monochrome = ctx->devBitsPerPixel == 1;
    // Held in the context from their creation, so that the attempt's clean-up
    // deletes them when a fault ends the band early.
    ctx->hdcBand = CreateCompatibleDC(ctx->hdcRef);
    ctx->hBandBitmap = monochrome ? CreateBitmap(w, h, 1, 1, NULL) : CreateCompatibleBitmap(ctx->hdcRef, w, h);
    HDC hdcMem = ctx->hdcBand;
    uint16_t rc = TIF_ERR_ALLOC;
    if (hdcMem && ctx->hBandBitmap) {
        HGDIOBJ oldBitmap = SelectObject(hdcMem, ctx->hBandBitmap);
        HPALETTE oldPalette = NULL;
        if (!monochrome) {
            if (ctx->hPalette) {
                oldPalette = SelectPalette(hdcMem, ctx->hPalette, TRUE);
                RealizePalette(hdcMem);
            }
            SetStretchBltMode(hdcMem, COLORONCOLOR);
        }
        int stretched = StretchDIBits(hdcMem, 0, 0, w, h, 0, 0, (int)sourceWidth, (int)sourceRows, ctx->bandBits,
                                      ctx->bitmapInfo, DIB_RGB_COLORS, SRCCOPY);
        // A band the recording did not take fails the attempt like a bitmap
        // that cannot be made, so that a scaled import is retried unscaled.
        bool drawn = StretchDrew(stretched) &&
                     BitBlt(ctx->hdcMeta, 0, yTop, w, h, hdcMem, 0, 0, SRCCOPY) != FALSE;
        if (oldPalette) {
            SelectPalette(hdcMem, oldPalette, TRUE);
            RealizePalette(hdcMem);
        }
        SelectObject(hdcMem, oldBitmap);
        rc = drawn ? TIF_OK : TIF_ERR_ALLOC;
    }
    DeleteBandObjects(ctx);
    return rc;
}

// Draws image rows [top, top + rows) from the band's first sourceRows rows of
// sourceWidth pixels, which GDI stretches over them: the band itself, or (1 x 1)
// one pixel repeated over the whole range.
static uint16_t DrawSourceRows(ImportContext *ctx, uint32_t top, uint32_t rows, uint32_t sourceRows,
                               uint32_t sourceWidth)
{
    BITMAPINFO *bmi = ctx->bitmapInfo;
    uint32_t width = ctx->imageWidth;

    // GDI reads sourceRows x stride bytes of the band: they must all be there.
    uint64_t stride = (((uint64_t)sourceWidth * bmi->bmiHeader.biBitCount + 31) / 32) * 4;
    if (sourceRows != 0 && stride > ctx->bandBytes / sourceRows)
        return TIF_ERR_FORMAT;
    if (width > INT32_MAX || rows > INT32_MAX)
        return TIF_ERR_FORMAT;

    // A positive height: the rows are stored bottom-up.
    bmi->bmiHeader.biHeight = (LONG)sourceRows;
    bmi->bmiHeader.biSizeImage = sourceRows == rows ? ctx->bandBytes : (DWORD)(stride * sourceRows);

    uint64_t rowsBelow = (uint64_t)top + rows;
    if (!(ctx->options & kOptionScale)) {
        if (rowsBelow > kMaxMetafileExtent || width > kMaxMetafileExtent)
            return TIF_ERR_FORMAT;
        // A band of no rows (a strip beyond the image's last row) draws
        // nothing, as a scaled one does: a DIB of height 0 is no bitmap, and
        // players refuse the record.
        if (rows == 0)
            return TIF_OK;
        int drawn = StretchDIBits(ctx->hdcMeta, 0, (int)top, (int)width, (int)rows, 0, 0, (int)sourceWidth,
                                  (int)sourceRows, ctx->bandBits, bmi, DIB_RGB_COLORS, SRCCOPY);
        return StretchDrew(drawn) ? TIF_OK : TIF_ERR_ALLOC;
    }

    // Each band starts where the one above it ended and ends where its last
    // image row ends, so bands abut whatever the truncation. Exact in 128 bits.
    int32_t yTop = top == 0 ? 0 : ctx->scaledBottom;
    Uint128 divisor = (Uint128)ctx->zoomDen * ctx->yDpi;
    if (divisor == 0)
        return TIF_ERR_EXCEPTION;
    Uint128 bottom = (Uint128)rowsBelow * ctx->zoomNum * ctx->devDpiY / divisor;
    if (bottom > kMaxMetafileExtent || ctx->scaledWidth > kMaxMetafileExtent)
        return TIF_ERR_FORMAT;
    if (yTop < 0 || (Uint128)yTop > bottom)
        return TIF_ERR_FORMAT; // not the band below the previous one
    ctx->scaledBottom = (int32_t)bottom;

    int h = (int)bottom - yTop;
    int w = (int)ctx->scaledWidth;
    if (h == 0 || w == 0)
        return TIF_OK; // nothing of this band reaches a device row
    return DrawScaledBand(ctx, yTop, w, h, sourceRows, sourceWidth);
}

// The header describes the source for the drawing only: the image's width
// stays in it for every other band.
static uint16_t DrawRows(ImportContext *ctx, uint32_t top, uint32_t rows, uint32_t sourceRows, uint32_t sourceWidth)
{
    BITMAPINFOHEADER *h = &ctx->bitmapInfo->bmiHeader;
    h->biWidth = (LONG)sourceWidth;
    uint16_t rc = DrawSourceRows(ctx, top, rows, sourceRows, sourceWidth);
    h->biWidth = (LONG)ctx->imageWidth;
    return rc;
}

uint16_t OutputBand(ImportContext *ctx)
{
    if (ctx->sampleForm != kSamplesAsStored)
        ConvertBandSamples(ctx);
    return DrawRows(ctx, ctx->bandTop, ctx->bandRows, ctx->bandRows, ctx->imageWidth);
}

uint16_t OutputRepeatedPixel(ImportContext *ctx, uint32_t top, uint32_t rows, uint32_t pieceRows)
{
    if (ctx->sampleForm != kSamplesAsStored)
        ConvertZeroPixel(ctx);
    if (!(ctx->options & kOptionScale)) {
        if (rows == 0)
            return TIF_OK;
        return DrawRows(ctx, top, rows, 1, 1);
    }
    if (pieceRows == 0)
        pieceRows = 1;
    while (rows > 0) {
        uint32_t piece = rows < pieceRows ? rows : pieceRows;
        uint16_t rc = DrawRows(ctx, top, piece, 1, 1);
        if (rc != TIF_OK)
            return rc;
        top += piece; // DrawRows refused any end beyond 32767, so no wrap
        rows -= piece;
    }
    return TIF_OK;
}
