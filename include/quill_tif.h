/* quill_tif.h: the interface of the TIFF import filter quill_tif.flt.
 *
 * A host loads quill_tif.flt (LoadLibrary, then GetProcAddress by name or
 * ordinal, or links its import library), asks GetFilterInfo for an options
 * block, sets the flags and zoom in it, and calls ImportGR once per file with
 * a reference device context. ImportGR reads the TIFF file and returns a
 * Windows metafile (HMETAFILE) that draws the image. C89 and C++; needs only
 * <windows.h>. Records are little-endian and byte-packed; every size and
 * offset below is checked when this header is compiled.
 *
 * Ownership: the host owns the FilterInfo block (it frees it with GlobalFree)
 * and, after a successful import, the metafile (DeleteMetaFile). The filter
 * keeps nothing between calls but its private heap; calls on several threads
 * at once are allowed and share only that heap. The guide (README.txt in the
 * package, doc/host-guide.md in the sources) tells more.
 *
 * Copyright (c) 2026 The quill_tif authors. MIT licence (LICENSE.txt).
 */
#ifndef QUILL_TIF_H
#define QUILL_TIF_H

/* On Windows the system's header; elsewhere the includer declares the same
 * Windows types (BYTE, WORD, DWORD, RECT, HDC, HGLOBAL, HMETAFILE, WINAPI)
 * before including this header. */
#ifdef _WIN32
#include <windows.h>
#endif
#include <stddef.h> /* offsetof, for the layout checks */

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* The options block: a movable global memory block (HGLOBAL) of 20 bytes
 * that GetFilterInfo makes, zero-filled (so its zoom is 0/0: set zoomNum and
 * zoomDen, 1/1 for the device's own scale, whenever the scale flag is set).
 * The host owns it, locks it with GlobalLock to set flags, zoomNum and
 * zoomDen, may pass it to any number of imports, and frees it with
 * GlobalFree. The filter locks it only while an import takes its options. */
typedef struct FilterInfo {
    DWORD signature; /* "DBS0" (QUILL_TIF_SIGNATURE); not read by ImportGR */
    DWORD infoValue; /* 5; not read by ImportGR */
    BYTE flags;      /* QUILL_TIF_FLAG_SCALE | QUILL_TIF_FLAG_WINDOW | QUILL_TIF_FLAG_EXTENDED;
                        other bits ignored */
    BYTE reserved1;  /* neither read nor written; leave it 0 */
    WORD unscaled;   /* written by every ImportGR whose arguments are usable,
                        even one that fails: 1 when the metafile is at the
                        image's own size (no scaling asked, or the scaled
                        attempt failed and the import was retried unscaled),
                        0 when scaled */
    WORD zoomNum;    /* scale factor zoomNum / zoomDen, read only when scaling; */
    WORD zoomDen;    /* a zoomDen of 0 gives TIF_ERR_EXCEPTION */
    DWORD page;      /* with QUILL_TIF_FLAG_EXTENDED: the image of the file to
                        import, 0 for the first (pages count, reduced-resolution
                        images and masks do not); otherwise not read */
} FilterInfo;

#define QUILL_TIF_SIGNATURE 0x30534244UL /* the bytes "DBS0" */

/* FilterInfo.flags */
#define QUILL_TIF_FLAG_SCALE 0x01  /* draw at the reference device's resolution times the zoom */
#define QUILL_TIF_FLAG_WINDOW 0x04 /* give the metafile a window origin 0, 0 and extent */
/* Read what TIFF writers make beyond the baseline subset, and the page the
 * block names. Without it every file imports exactly as it always has; a
 * build that predates it ignores the bit and reads the subset. */
#define QUILL_TIF_FLAG_EXTENDED 0x80

/* What ImportGR reads: the file's path, an ANSI string ended by a NUL within
 * filePath. The filter only reads the request and keeps no pointer to it. */
#define QUILL_TIF_PATH_SIZE 260
typedef struct ImportRequest {
    BYTE reserved1[12]; /* not read; zero it */
    char filePath[QUILL_TIF_PATH_SIZE];
    BYTE reserved2[4]; /* not read; zero it */
} ImportRequest;

/* What ImportGR writes, only when it returns TIF_OK; after a failure the
 * record is left as the host passed it. */
typedef struct ImportResult {
    HMETAFILE metafile; /* the finished metafile; the host owns it (DeleteMetaFile) */
    RECT bounds;        /* 0, 0, width, height in metafile units: image pixels
                           unscaled, reference-device pixels scaled */
    DWORD unitsPerInch; /* metafile units per inch: the device's LOGPIXELSX when
                           scaled, else the image's horizontal resolution in
                           whole dots per inch: 300 for a file without
                           resolution tags, 0 or 1 for a file that gives less
                           than 1 or 2 */
} ImportResult;

#pragma pack(pop)

/* The layout, checked where C89 can: a negative array size fails the build. */
#define QUILL_TIF_CHECK(name, cond) typedef char quill_tif_check_##name[(cond) ? 1 : -1]
QUILL_TIF_CHECK(FilterInfo_size, sizeof(FilterInfo) == 20);
QUILL_TIF_CHECK(FilterInfo_flags, offsetof(FilterInfo, flags) == 8);
QUILL_TIF_CHECK(FilterInfo_unscaled, offsetof(FilterInfo, unscaled) == 10);
QUILL_TIF_CHECK(FilterInfo_zoomNum, offsetof(FilterInfo, zoomNum) == 12);
QUILL_TIF_CHECK(FilterInfo_zoomDen, offsetof(FilterInfo, zoomDen) == 14);
QUILL_TIF_CHECK(FilterInfo_page, offsetof(FilterInfo, page) == 16);
QUILL_TIF_CHECK(ImportRequest_size, sizeof(ImportRequest) == 276);
QUILL_TIF_CHECK(ImportRequest_filePath, offsetof(ImportRequest, filePath) == 12);
QUILL_TIF_CHECK(ImportResult_size, sizeof(ImportResult) == 28);
QUILL_TIF_CHECK(ImportResult_bounds, offsetof(ImportResult, bounds) == 8);
QUILL_TIF_CHECK(ImportResult_unitsPerInch, offsetof(ImportResult, unitsPerInch) == 24);
QUILL_TIF_CHECK(RECT_size, sizeof(RECT) == 16);
#undef QUILL_TIF_CHECK

/* The exports, by name and by ordinal (MAKEINTRESOURCEA(ordinal)). */
#define QUILL_TIF_MODULE "quill_tif.flt"
#define QUILL_TIF_ORDINAL_GETFILTERINFO 1
#define QUILL_TIF_ORDINAL_GETFILTERPREF 2
#define QUILL_TIF_ORDINAL_IMPORTGR 3

/* Makes a FilterInfo block and stores its handle at *out; returns 2. The
 * first two arguments are not read. Returns 0, with nothing stored, when no
 * block can be made; returns 2 and stores nothing when out is not writable. */
typedef WORD(WINAPI *GetFilterInfoProc)(int first, int second, HGLOBAL *out);
/* Does nothing. */
typedef void(WINAPI *GetFilterPrefProc)(void);
/* Imports the TIFF file request->filePath against the reference device
 * hdcRef and returns
 * a result code below. hdcRef must be a real device context, NULL is
 * refused: scaled, its resolution is used and the bitmaps are made with
 * CreateCompatibleBitmap(hdcRef), so they have the depth of the bitmap it
 * draws on (a bare CreateCompatibleDC(NULL) holds a 1-bit one); GetDC(NULL),
 * the screen, is the usual one. info is a FilterInfo block or NULL (no
 * scaling, no window). When a scaled import fails with any code but TIF_ERR_EXCEPTION,
 * the filter tries once more without scaling; FilterInfo.unscaled then reads
 * 1. Work and memory are bounded by the file's size and the image's. */
typedef WORD(WINAPI *ImportGRProc)(HDC hdcRef, const ImportRequest *request, ImportResult *result, HGLOBAL info);

/* The same three for a host that links the import library (libquill_tif.dll.a
 * or quill_tif.def). */
WORD WINAPI GetFilterInfo(int first, int second, HGLOBAL *out);
void WINAPI GetFilterPref(void);
WORD WINAPI ImportGR(HDC hdcRef, const ImportRequest *request, ImportResult *result, HGLOBAL info);

/* Result codes of ImportGR, with the reason each stands for. */
#define TIF_OK 0                 /* success */
#define TIF_ERR_PARAM 5301       /* an argument is missing or unusable, or the file cannot be opened */
#define TIF_ERR_NOT_TIFF 5307    /* the file does not begin with a TIFF byte-order mark */
#define TIF_ERR_FORMAT 5309      /* the file is truncated, malformed or of a kind this filter does not read */
#define TIF_ERR_ALLOC 5311       /* memory, the metafile or a GDI object could not be created */
#define TIF_ERR_METAFILE 5313    /* the metafile could not be closed */
#define TIF_ERR_LOCK 5315        /* the options block could not be locked, or a decoder buffer could not be had */
#define TIF_ERR_COMPRESSION 5341 /* the compression or predictor is not supported */
#define TIF_ERR_VERSION 5342     /* the TIFF version number is not 42 */
#define TIF_ERR_DEPTH 5343       /* the samples per pixel or bits per sample are not supported */
#define TIF_ERR_EXCEPTION 5381   /* a processor exception was raised and caught during the import */

#ifdef __cplusplus
}
#endif

#endif /* QUILL_TIF_H */
