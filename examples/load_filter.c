/* load_filter: the smallest host of quill_tif.flt. It loads the module,
 * imports one TIFF file, at the image's own size or scaled to the screen,
 * prints the result record and saves the metafile as a placeable WMF.
 *
 *   load_filter [--scale] INPUT.tif OUTPUT.wmf
 *
 * Build (C89, only the public header):
 *   x86_64-w64-mingw32-gcc -std=c89 -Iinclude examples/load_filter.c -lgdi32 -o load_filter.exe
 * and run it with quill_tif.flt beside it (LoadLibrary looks there first).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quill_tif.h"

/* GetProcAddress gives a FARPROC; passing through void (*)(void) converts it
 * to the entry point's own type without a warning. */
typedef void (*AnyProc)(void);

static const char *CodeName(WORD code)
{
#define QUILL_CODE_NAME(c) \
    case c:                \
        return #c;
    switch (code) {
        QUILL_CODE_NAME(TIF_OK)
        QUILL_CODE_NAME(TIF_ERR_PARAM)
        QUILL_CODE_NAME(TIF_ERR_NOT_TIFF)
        QUILL_CODE_NAME(TIF_ERR_FORMAT)
        QUILL_CODE_NAME(TIF_ERR_ALLOC)
        QUILL_CODE_NAME(TIF_ERR_METAFILE)
        QUILL_CODE_NAME(TIF_ERR_LOCK)
        QUILL_CODE_NAME(TIF_ERR_COMPRESSION)
        QUILL_CODE_NAME(TIF_ERR_VERSION)
        QUILL_CODE_NAME(TIF_ERR_DEPTH)
        QUILL_CODE_NAME(TIF_ERR_EXCEPTION)
    }
#undef QUILL_CODE_NAME
    return "not a result code";
}

static void PutWord(BYTE *at, unsigned v)
{
    at[0] = (BYTE)(v & 0xFF);
    at[1] = (BYTE)((v >> 8) & 0xFF);
}

/* The placeable header (22 bytes: key 0x9AC6CDD7, bounding box, units per
 * inch, XOR checksum of the first ten words) and the metafile's bytes.
 * Viewers need the header to know the picture's size; units per inch of 0 or
 * above 65535 do not fit it, and then the plain metafile is written. */
static int SaveMetafile(const ImportResult *result, const char *path)
{
    UINT size = GetMetaFileBitsEx(result->metafile, 0, NULL);
    BYTE header[22];
    BYTE *bits;
    FILE *f;
    int placeable = result->unitsPerInch >= 1 && result->unitsPerInch <= 0xFFFF;
    int ok;
    unsigned i, checksum = 0;

    if (size == 0 || (bits = (BYTE *)malloc(size)) == NULL)
        return 0;
    if (GetMetaFileBitsEx(result->metafile, size, bits) != size) {
        free(bits);
        return 0;
    }
    memset(header, 0, sizeof header);
    PutWord(header + 0, 0xCDD7);
    PutWord(header + 2, 0x9AC6);
    PutWord(header + 6, (unsigned)result->bounds.left);
    PutWord(header + 8, (unsigned)result->bounds.top);
    PutWord(header + 10, (unsigned)result->bounds.right);
    PutWord(header + 12, (unsigned)result->bounds.bottom);
    PutWord(header + 14, (unsigned)result->unitsPerInch);
    for (i = 0; i < 20; i += 2)
        checksum ^= (unsigned)header[i] | ((unsigned)header[i + 1] << 8);
    PutWord(header + 20, checksum);

    f = fopen(path, "wb");
    if (f == NULL) {
        free(bits);
        return 0;
    }
    ok = (!placeable || fwrite(header, 1, sizeof header, f) == sizeof header) && fwrite(bits, 1, size, f) == size;
    ok = fclose(f) == 0 && ok;
    free(bits);
    if (!ok)
        remove(path);
    else if (!placeable)
        printf("%s: units per inch do not fit a placeable header; the plain metafile is written\n", path);
    return ok;
}

int main(int argc, char **argv)
{
    int scale = argc == 4 && strcmp(argv[1], "--scale") == 0;
    const char *input, *output;
    HMODULE module;
    GetFilterInfoProc getFilterInfo;
    ImportGRProc importGR;
    HGLOBAL hInfo = NULL;
    FilterInfo *info;
    ImportRequest request;
    ImportResult result;
    HDC screen;
    WORD code, unscaled;
    int status = 1;

    if (argc != 3 + scale) {
        fprintf(stderr, "usage: load_filter [--scale] INPUT.tif OUTPUT.wmf\n");
        return 2;
    }
    input = argv[1 + scale];
    output = argv[2 + scale];
    if (strlen(input) >= QUILL_TIF_PATH_SIZE) {
        fprintf(stderr, "load_filter: the path is longer than %d bytes\n", QUILL_TIF_PATH_SIZE - 1);
        return 1;
    }

    /* The entry points by name; MAKEINTRESOURCEA(QUILL_TIF_ORDINAL_IMPORTGR)
     * finds the same function by ordinal. */
    module = LoadLibraryA(QUILL_TIF_MODULE);
    if (module == NULL) {
        fprintf(stderr, "load_filter: cannot load %s (error %lu)\n", QUILL_TIF_MODULE, (unsigned long)GetLastError());
        return 1;
    }
    getFilterInfo = (GetFilterInfoProc)(AnyProc)GetProcAddress(module, "GetFilterInfo");
    importGR = (ImportGRProc)(AnyProc)GetProcAddress(module, "ImportGR");
    if (getFilterInfo == NULL || importGR == NULL) {
        fprintf(stderr, "load_filter: %s lacks GetFilterInfo or ImportGR\n", QUILL_TIF_MODULE);
        FreeLibrary(module);
        return 1;
    }

    /* The options block: ours until GlobalFree; set the flags while locked. */
    if (getFilterInfo(0, 0, &hInfo) != 2 || hInfo == NULL || (info = (FilterInfo *)GlobalLock(hInfo)) == NULL) {
        fprintf(stderr, "load_filter: GetFilterInfo gave no options block\n");
        if (hInfo != NULL)
            GlobalFree(hInfo);
        FreeLibrary(module);
        return 1;
    }
    /* The extended reading: what TIFF writers make beyond the baseline, and
     * the first image (page 0). A build that predates it ignores the bit. */
    info->flags = (BYTE)((scale ? QUILL_TIF_FLAG_SCALE : 0) | QUILL_TIF_FLAG_EXTENDED);
    info->page = 0;
    /* A fresh block's zoom is 0/0, which a scaled import cannot divide by. */
    info->zoomNum = 1;
    info->zoomDen = 1;
    GlobalUnlock(hInfo);

    memset(&request, 0, sizeof request);
    strcpy(request.filePath, input);
    /* The reference device: its resolution and, through CreateCompatibleBitmap,
     * the depth of the scaled bitmaps. A bare CreateCompatibleDC(NULL) would
     * be a 1-bit device; NULL is refused. */
    screen = GetDC(NULL);
    code = importGR(screen, &request, &result, hInfo);
    ReleaseDC(NULL, screen);

    /* unscaled tells what the metafile is: 0 scaled, 1 at the image's size
     * (also when the scaled attempt failed and the filter retried unscaled). */
    info = (FilterInfo *)GlobalLock(hInfo);
    unscaled = info != NULL ? info->unscaled : 1;
    if (info != NULL)
        GlobalUnlock(hInfo);
    GlobalFree(hInfo);

    printf("ImportGR: %u (%s)\n", (unsigned)code, CodeName(code));
    if (code == TIF_OK) {
        /* The result record is written only on success; the metafile is ours. */
        printf("%s: bounds %ld %ld %ld %ld, unitsPerInch %lu\n", output, (long)result.bounds.left,
               (long)result.bounds.top, (long)result.bounds.right, (long)result.bounds.bottom,
               (unsigned long)result.unitsPerInch);
        printf("unscaled: %u\n", (unsigned)unscaled);
        if (SaveMetafile(&result, output))
            status = 0;
        else
            fprintf(stderr, "load_filter: cannot write %s\n", output);
        DeleteMetaFile(result.metafile);
    }
    FreeLibrary(module);
    return status;
}
