/* Plays placeable WMF files with the system's PlayMetaFile, as a host draws a
 * picture: into a white 24-bit bitmap of the header's bounds, the window
 * mapped onto it (MM_ANISOTROPIC). For each pair of files, says whether they
 * draw the same pixels; with --save, writes each picture as a binary PPM
 * beside its file (FILE.ppm).
 *   quill_tif_play_metafile.exe [--save] A.wmf B.wmf [A2.wmf B2.wmf]...
 * Prints "A.wmf: pixels agree N/M" per pair; exits 0 when every pixel of every
 * pair agrees, 1 when not, 2 when a file cannot be read or played. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef struct {
    int width, height;
    unsigned char *rgb; /* top-down rows of width * 3 bytes, blue green red */
} Picture;

static int ReadFileBytes(const char *path, unsigned char **data, long *size)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return 0;
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    *data = (unsigned char *)malloc(*size > 0 ? (size_t)*size : 1);
    if (!*data || fread(*data, 1, (size_t)*size, f) != (size_t)*size) {
        fclose(f);
        return 0;
    }
    fclose(f);
    return 1;
}

static int Word(const unsigned char *p) { return (short)(p[0] | (p[1] << 8)); }

static int Play(const char *path, Picture *out)
{
    unsigned char *data = NULL;
    long size = 0;
    HMETAFILE mf;
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
    BITMAPINFO bmi;
    void *bits = NULL;
    int ok;
    if (!ReadFileBytes(path, &data, &size) || size < 22 + 18 || data[0] != 0xD7 || data[1] != 0xCD) {
        fprintf(stderr, "%s: not a placeable metafile\n", path);
        return 0;
    }
    out->width = Word(data + 10) - Word(data + 6);
    out->height = Word(data + 12) - Word(data + 8);
    /* At most 2^26 pixels: a 192 MB bitmap, more than any fixture needs. */
    if (out->width <= 0 || out->height <= 0 || (long long)out->width * out->height > (1 << 26)) {
        fprintf(stderr, "%s: bounds of %d x %d\n", path, out->width, out->height);
        return 0;
    }
    mf = SetMetaFileBitsEx((UINT)(size - 22), data + 22);
    free(data);
    if (!mf) {
        fprintf(stderr, "%s: SetMetaFileBitsEx refuses it\n", path);
        return 0;
    }
    memset(&bmi, 0, sizeof bmi);
    bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
    bmi.bmiHeader.biWidth = out->width;
    bmi.bmiHeader.biHeight = -out->height;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 24;
    dc = CreateCompatibleDC(NULL);
    bitmap = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, NULL, 0);
    if (!dc || !bitmap || !bits) {
        fprintf(stderr, "%s: no bitmap of %d x %d\n", path, out->width, out->height);
        return 0;
    }
    old = SelectObject(dc, bitmap);
    PatBlt(dc, 0, 0, out->width, out->height, WHITENESS);
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, out->width, out->height, NULL);
    SetViewportExtEx(dc, out->width, out->height, NULL);
    ok = PlayMetaFile(dc, mf);
    GdiFlush();
    if (ok) {
        size_t row = ((size_t)out->width * 3 + 3) & ~(size_t)3;
        int y;
        out->rgb = (unsigned char *)malloc((size_t)out->width * 3 * out->height);
        for (y = 0; y < out->height; ++y)
            memcpy(out->rgb + (size_t)y * out->width * 3, (unsigned char *)bits + row * y, (size_t)out->width * 3);
    } else {
        fprintf(stderr, "%s: PlayMetaFile fails\n", path);
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    DeleteMetaFile(mf);
    return ok;
}

static void Save(const char *path, const Picture *p)
{
    char name[1024];
    FILE *f;
    int i;
    snprintf(name, sizeof name, "%s.ppm", path);
    f = fopen(name, "wb");
    if (!f)
        return;
    fprintf(f, "P6\n%d %d\n255\n", p->width, p->height);
    for (i = 0; i < p->width * p->height; ++i) {
        unsigned char *q = p->rgb + 3 * i;
        fputc(q[2], f), fputc(q[1], f), fputc(q[0], f);
    }
    fclose(f);
}

/* 0: every pixel agrees, 1: some do not, 2: a file cannot be played. */
static int ComparePair(const char *pathA, const char *pathB, int save)
{
    Picture a, b;
    long long agree = 0, total, i;
    if (!Play(pathA, &a) || !Play(pathB, &b))
        return 2;
    if (save)
        Save(pathA, &a), Save(pathB, &b);
    if (a.width != b.width || a.height != b.height) {
        printf("%s: sizes differ: %d x %d and %d x %d\n", pathA, a.width, a.height, b.width, b.height);
        return 1;
    }
    total = (long long)a.width * a.height;
    for (i = 0; i < total; ++i)
        agree += memcmp(a.rgb + 3 * i, b.rgb + 3 * i, 3) == 0;
    printf("%s: pixels agree %lld/%lld\n", pathA, agree, total);
    free(a.rgb);
    free(b.rgb);
    return agree == total ? 0 : 1;
}

int main(int argc, char **argv)
{
    int save = argc > 1 && strcmp(argv[1], "--save") == 0;
    int first = save ? 2 : 1, status = 0, i;
    if (argc - first < 2 || (argc - first) % 2 != 0) {
        fprintf(stderr, "usage: quill_tif_play_metafile [--save] A.wmf B.wmf [A2.wmf B2.wmf]...\n");
        return 2;
    }
    for (i = first; i < argc; i += 2) {
        int rc = ComparePair(argv[i], argv[i + 1], save);
        if (rc > status)
            status = rc;
    }
    return status;
}
