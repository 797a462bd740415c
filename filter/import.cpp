// The exported options block and the import driver: argument checks, one or
// two attempts (the second without scaling after a scaled attempt failed),
// each under the exception guard, and a clean-up outside the guard that
// releases everything the attempt's context holds, the open recording included.
#include <string.h>

#include "core/context.h"
#include "core/result_codes.h"
#include "decode/deflate.h"
#include "decode/jpeg.h"
#include "decode/lzw.h"
#include "decode/pieces.h"
#include "decode/run_length.h"
#include "decode/uncompressed.h"
#include "filter/filter.h"
#include "filter/guard.h"
#include "filter/import.h"
#include "output/color_table.h"
#include "tiff/directory.h"

// What one attempt needs and leaves behind. ctx is stored as soon as the
// context exists, so that the clean-up finds it even when the guard ends the
// attempt early.
struct AttemptState {
    HDC hdcRef;
    const ImportRequest *request;
    ImportResult *result;
    HGLOBAL info;
    bool retry;          // this is the second attempt: scaling is not honoured
    uint16_t resultCode; // the code carried over from the attempt before
    ImportContext *ctx;
};

FILTER_EXPORT uint16_t WINAPI GetFilterInfo(int32_t first, int32_t second, HGLOBAL *out)
{
    (void)first;
    (void)second;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(FilterInfo));
    if (block == NULL)
        return 0;
    FilterInfo *fi = (FilterInfo *)GlobalLock(block);
    if (fi == NULL) {
        GlobalFree(block);
        return 0;
    }
    fi->signature = QUILL_TIF_SIGNATURE;
    fi->infoValue = 5;
    fi->unscaled = 1;
    GlobalUnlock(block);
    if (IsBadWritePtr(out, sizeof(HGLOBAL))) {
        GlobalFree(block);
        return 2;
    }
    *out = block;
    return 2;
}

FILTER_EXPORT void WINAPI GetFilterPref(void) {}

uint16_t DecodeCompressedImage(ImportContext *ctx)
{
    switch (ctx->compression) {
    case 2:
    case 3: // CCITT Group 3 and 4: IsSupportedCompression admits them with the extended reading only
    case 4:
    case 32773:
        return DecodeRunLengthStrips(ctx);
    case 5:
        return DecodeLzwStrips(ctx);
    case 7:
        return DecodeJpegStrips(ctx);
    case 8:
    case 32946:
        return DecodeDeflateStrips(ctx);
    default:
        return TIF_ERR_COMPRESSION;
    }
}

static bool ArgumentsUsable(const AttemptState *st)
{
    if (st->hdcRef == NULL)
        return false;
    if (IsBadReadPtr(st->request, sizeof(ImportRequest)))
        return false;
    const char *path = st->request->filePath;
    if (IsBadStringPtrA(path, QUILL_TIF_PATH_SIZE))
        return false;
    // A path that fills its 260 bytes without a NUL would have the file name
    // read beyond the request.
    if (memchr(path, '\0', QUILL_TIF_PATH_SIZE) == NULL)
        return false;
    if (IsBadWritePtr(st->result, sizeof(ImportResult)))
        return false;
    return true;
}

// The options of this attempt from the host's FilterInfo block: scaling, the
// window extent, the zoom, and the extended reading with its page. The
// block's unscaled field reads 1 unless this attempt scales; a retry never
// does.
static uint16_t TakeOptions(ImportContext *ctx, HGLOBAL info, bool retry)
{
    if (info == NULL)
        return TIF_OK;
    FilterInfo *fi = (FilterInfo *)GlobalLock(info);
    if (fi == NULL)
        return TIF_ERR_LOCK;
    fi->unscaled = 1;
    if (fi->flags & QUILL_TIF_FLAG_WINDOW)
        ctx->options |= kOptionWindow;
    if (fi->flags & QUILL_TIF_FLAG_EXTENDED) {
        ctx->extended = 1;
        ctx->page = fi->page;
    }
    if (!retry && (fi->flags & QUILL_TIF_FLAG_SCALE)) {
        ctx->options |= kOptionScale;
        fi->unscaled = 0;
        ctx->zoomNum = fi->zoomNum;
        ctx->zoomDen = fi->zoomDen;
    }
    GlobalUnlock(info);
    return TIF_OK;
}

// The scaling to the reference device. Products are exact (128-bit), so no
// size is ever taken from a wrapped value; the divisors that are zero end the
// attempt as the processor exception of a division by zero would.
static uint16_t SetUpScaling(ImportContext *ctx, uint64_t *widthExtent, uint64_t *heightExtent)
{
    typedef unsigned __int128 u128;
    ctx->devDpiX = (uint32_t)GetDeviceCaps(ctx->hdcRef, LOGPIXELSX);
    ctx->devDpiY = (uint32_t)GetDeviceCaps(ctx->hdcRef, LOGPIXELSY);
    if (ctx->xDpi < 2)
        ctx->xDpi = ctx->devDpiX;
    if (ctx->yDpi < 2)
        ctx->yDpi = ctx->devDpiY;

    uint64_t widthDivisor = (uint64_t)ctx->xDpi * ctx->zoomDen;
    if (ctx->zoomDen == 0 || widthDivisor == 0)
        return TIF_ERR_EXCEPTION;
    u128 width = (u128)ctx->devDpiX * ctx->imageWidth * ctx->zoomNum / widthDivisor;
    if (width == 0)
        width = 1;

    uint32_t devBits = 1;
    if (ctx->dibBitsPerPixel != 1) {
        uint64_t planes = (uint32_t)GetDeviceCaps(ctx->hdcRef, PLANES);
        uint64_t c = planes * (uint32_t)GetDeviceCaps(ctx->hdcRef, BITSPIXEL);
        devBits = c <= 1 ? 1 : c <= 4 ? 4 : c <= 8 ? 8 : 24;
    }
    ctx->devBitsPerPixel = devBits;

    uint64_t heightDivisor = (uint64_t)ctx->zoomDen * ctx->yDpi;
    if (heightDivisor == 0)
        return TIF_ERR_EXCEPTION;
    u128 height = (u128)ctx->devDpiY * ctx->zoomNum * ctx->imageLength / heightDivisor;

    if (width > kMaxMetafileExtent || height > kMaxMetafileExtent)
        return TIF_ERR_FORMAT;
    ctx->scaledWidth = (uint32_t)width;
    // width <= 32767 and devBits <= 24: the row size fits easily.
    ctx->scaledRowBytes = ((ctx->scaledWidth * devBits + 31) / 8) & ~3u;
    *widthExtent = (uint64_t)width;
    *heightExtent = (uint64_t)height;
    return TIF_OK;
}

// One attempt, under the exception guard: argument checks, a fresh context, the
// options, the file, the image directory, the colour table, the recording with
// its scaling set-up and palette, the strip decoder, the closed metafile and the
// result record.
static uint16_t RunAttempt(void *state)
{
    AttemptState *st = (AttemptState *)state;
    if (!ArgumentsUsable(st))
        return st->resultCode;

    ImportContext *ctx = (ImportContext *)HeapAlloc(filterHeap, HEAP_ZERO_MEMORY, sizeof(ImportContext));
    if (ctx == NULL)
        return TIF_ERR_ALLOC;
    st->ctx = ctx;
    ctx->hdcRef = st->hdcRef;
    ctx->hFile = INVALID_HANDLE_VALUE;

    uint16_t rc = TakeOptions(ctx, st->info, st->retry);
    if (rc != TIF_OK)
        return rc;

    ctx->hFile = CreateFileA(st->request->filePath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, NULL);
    if (ctx->hFile == INVALID_HANDLE_VALUE)
        return st->resultCode;

    rc = SelectImageDirectory(ctx);
    if (rc != TIF_OK)
        return rc;
    rc = BuildColorTable(ctx);
    if (rc != TIF_OK)
        return rc;

    ctx->hdcMeta = CreateMetaFileA(NULL);
    if (ctx->hdcMeta == NULL)
        return TIF_ERR_ALLOC;

    uint64_t widthExtent = ctx->imageWidth;
    uint64_t heightExtent = ctx->imageLength;
    if (ctx->options & kOptionScale) {
        rc = SetUpScaling(ctx, &widthExtent, &heightExtent);
        if (rc != TIF_OK)
            return rc;
    }
    if (widthExtent > kMaxMetafileExtent || heightExtent > kMaxMetafileExtent)
        return TIF_ERR_FORMAT;

    if (ctx->options & kOptionWindow) {
        SetWindowOrgEx(ctx->hdcMeta, 0, 0, NULL);
        SetWindowExtEx(ctx->hdcMeta, (int)widthExtent, (int)heightExtent, NULL);
    }
    SetStretchBltMode(ctx->hdcMeta, COLORONCOLOR);
    if (ctx->hPalette != NULL) {
        SelectPalette(ctx->hdcMeta, ctx->hPalette, TRUE);
        RealizePalette(ctx->hdcMeta);
    }

    if (ctx->pieceGrid)
        rc = DecodePieceGrid(ctx); // tiles and planes: extended only
    else
        rc = ctx->compression == 1 ? ReadUncompressedStrips(ctx) : DecodeCompressedImage(ctx);
    if (rc != TIF_OK)
        return rc;

    if (ctx->hPalette != NULL) {
        SelectPalette(ctx->hdcMeta, (HPALETTE)GetStockObject(DEFAULT_PALETTE), TRUE);
        DeleteObject(ctx->hPalette);
        ctx->hPalette = NULL;
    }
    HMETAFILE metafile = CloseMetaFile(ctx->hdcMeta);
    ctx->hdcMeta = NULL; // closed or not, the recording is gone
    if (metafile == NULL)
        return TIF_ERR_METAFILE;

    st->result->metafile = metafile;
    st->result->bounds.left = 0;
    st->result->bounds.top = 0;
    st->result->bounds.right = (LONG)widthExtent;
    st->result->bounds.bottom = (LONG)heightExtent;
    st->result->unitsPerInch = (ctx->options & kOptionScale) ? ctx->devDpiX : ctx->xDpi;
    return TIF_OK;
}

// Runs after every attempt, outside the guard: releases whatever the context
// holds, each only when present, a stage's buffers and band objects included.
// A recording still open after a failure is closed and its metafile deleted,
// with the image's palette deselected first, so nothing outlives the attempt.
static void CleanUpAttempt(ImportContext *ctx)
{
    // What a stage still holds (only after a caught fault) goes first: the
    // band's device context may have the image's palette selected.
    ReleaseStageResources(ctx);
    if (ctx->hdcMeta != NULL) {
        if (ctx->hPalette != NULL)
            SelectPalette(ctx->hdcMeta, (HPALETTE)GetStockObject(DEFAULT_PALETTE), TRUE);
        HMETAFILE discarded = CloseMetaFile(ctx->hdcMeta);
        if (discarded != NULL)
            DeleteMetaFile(discarded);
        ctx->hdcMeta = NULL;
    }
    ReleaseDirectoryArrays(ctx);
    if (ctx->bitmapInfo != NULL) {
        HeapFree(filterHeap, 0, ctx->bitmapInfo);
        ctx->bitmapInfo = NULL;
    }
    if (ctx->hPalette != NULL) {
        DeleteObject(ctx->hPalette);
        ctx->hPalette = NULL;
    }
    if (ctx->hFile != INVALID_HANDLE_VALUE) {
        CloseHandle(ctx->hFile);
        ctx->hFile = INVALID_HANDLE_VALUE;
    }
    HeapFree(filterHeap, 0, ctx);
}

FILTER_EXPORT uint16_t WINAPI ImportGR(HDC hdcRef, const ImportRequest *request, ImportResult *result, HGLOBAL info)
{
    HCURSOR previousCursor = SetCursor(LoadCursorA(NULL, IDC_WAIT));
    ShowCursor(TRUE);

    AttemptState st;
    st.hdcRef = hdcRef;
    st.request = request;
    st.result = result;
    st.info = info;
    st.retry = false;
    st.resultCode = TIF_ERR_PARAM;
    for (;;) {
        st.ctx = NULL;
        uint32_t exceptionCode = 0;
        st.resultCode = RunGuarded(RunAttempt, &st, &exceptionCode);
        if (st.ctx == NULL)
            break; // no context, no retry
        // TIF_ERR_EXCEPTION, caught or reported by a stage, never leads to a retry.
        bool again = !st.retry && st.resultCode != TIF_OK && st.resultCode != TIF_ERR_EXCEPTION &&
                     (st.ctx->options & kOptionScale) != 0;
        CleanUpAttempt(st.ctx);
        st.ctx = NULL;
        if (!again)
            break;
        st.retry = true;
    }

    ShowCursor(FALSE);
    if (previousCursor != NULL)
        SetCursor(previousCursor);
    return st.resultCode;
}
