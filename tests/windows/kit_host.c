/* A host built from the package alone: quill_tif.h and the import library.
 * For each file named it imports the file unscaled and scaled to the screen,
 * with the extended reading as quill-tif.exe asks for it, each import alone,
 * prints the result and writes the metafile's bytes to
 * OUTDIR\NAME.unscaled.wmf and OUTDIR\NAME.scaled.wmf; then it repeats every
 * import on four threads at once, twice over in a different order on each
 * thread, and checks that each result equals the same import alone.
 *
 *   kit_host OUTDIR FILE...        exit 0 when every threaded import agreed
 *
 * With --guide it checks, one line each, what the guide tells a host that a
 * program can see: what a reference device must be (a bare memory DC is a
 * 1-bit device, NULL is refused), which device depths give which bitmaps, a
 * fresh block's zoom of 0/0, when unscaled is written, the units per inch of
 * a file without resolution tags, the records the metafile holds of its own,
 * and that the guide's way of drawing it into a rectangle fills it exactly.
 *
 *   kit_host --guide RGB.tif NO_RESOLUTION.tif   exit 0 when every check holds
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <quill_tif.h>

#define THREADS 4
#define ROUNDS 2

/* What one call gave, in a form two runs can be compared by. RunImport zeroes it first, so an
   import that ends in an error code leaves bits NULL and size 0. Whoever receives it owns bits. */
typedef struct Import {
    WORD code;
    RECT bounds;
    DWORD unitsPerInch;
    WORD unscaled;
    BYTE *bits; /* the metafile's bytes on success */
    UINT size;
    int failed; /* the host side could not make the call */
} Import;

/* alone is filled in by main before the first thread starts and only read after that, so the
   workers share it without a lock. */
typedef struct Job {
    const char *path;
    int scale;
    Import alone;
} Job;

static Job *jobs;
static int jobCount;
/* Raised by the workers through InterlockedIncrement; main reads it once they have all ended. */
static volatile LONG mismatches;

/* One import as any host makes it, through the linked entry points. */
static Import RunImport(const char *path, int scale)
{
    Import r;
    HGLOBAL hInfo = NULL;
    FilterInfo *info;
    ImportRequest request;
    ImportResult result;
    HDC screen;

    memset(&r, 0, sizeof r);
    if (strlen(path) >= QUILL_TIF_PATH_SIZE || GetFilterInfo(0, 0, &hInfo) != 2 || hInfo == NULL) {
        r.failed = 1;
        return r;
    }
    info = (FilterInfo *)GlobalLock(hInfo);
    if (info == NULL) {
        GlobalFree(hInfo);
        r.failed = 1;
        return r;
    }
    /* The extended reading, page 0, as quill-tif.exe asks by default. */
    info->flags = (BYTE)((scale ? QUILL_TIF_FLAG_SCALE : 0) | QUILL_TIF_FLAG_EXTENDED);
    info->zoomNum = 1;
    info->zoomDen = 1;
    GlobalUnlock(hInfo);

    memset(&request, 0, sizeof request);
    strcpy(request.filePath, path);
    memset(&result, 0, sizeof result);
    screen = GetDC(NULL);
    r.code = ImportGR(screen, &request, &result, hInfo);
    ReleaseDC(NULL, screen);
    info = (FilterInfo *)GlobalLock(hInfo);
    r.unscaled = info != NULL ? info->unscaled : 0xFFFF;
    if (info != NULL)
        GlobalUnlock(hInfo);
    GlobalFree(hInfo);

    if (r.code == TIF_OK) {
        r.bounds = result.bounds;
        r.unitsPerInch = result.unitsPerInch;
        r.size = GetMetaFileBitsEx(result.metafile, 0, NULL);
        r.bits = (BYTE *)malloc(r.size ? r.size : 1);
        if (r.bits == NULL || GetMetaFileBitsEx(result.metafile, r.size, r.bits) != r.size)
            r.failed = 1;
        DeleteMetaFile(result.metafile);
    }
    return r;
}

/* A failed call equals nothing, not even another failed call, so a job that failed alone is
   counted again on every threaded run. Two imports with the same error code can match: their sizes
   are 0, and memcmp is skipped because bits is NULL. */
static int SameImport(const Import *a, const Import *b)
{
    return !a->failed && !b->failed && a->code == b->code && a->unscaled == b->unscaled &&
           a->unitsPerInch == b->unitsPerInch && memcmp(&a->bounds, &b->bounds, sizeof a->bounds) == 0 &&
           a->size == b->size && (a->size == 0 || memcmp(a->bits, b->bits, a->size) == 0);
}

static DWORD WINAPI Worker(LPVOID arg)
{
    int start = (int)(size_t)arg, round, i;
    for (round = 0; round < ROUNDS; ++round) {
        for (i = 0; i < jobCount; ++i) {
            /* Each round visits every job once from a shifted start. With 4 jobs, thread 1 begins
               round 0 at 7 % 4 = 3 and goes 3, 0, 1, 2; in round 1 it begins at 10 % 4 = 2. */
            Job *job = &jobs[(start * 7 + round * 3 + i) % jobCount];
            Import r = RunImport(job->path, job->scale);
            if (!SameImport(&r, &job->alone)) {
                InterlockedIncrement(&mismatches);
                fprintf(stderr, "thread %d: %s %s differs from the import alone (code %u)\n", start, job->path,
                        job->scale ? "scaled" : "unscaled", (unsigned)r.code);
            }
            free(r.bits);
        }
    }
    return 0;
}

static const char *BaseName(const char *path)
{
    const char *p, *base = path;
    for (p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            base = p + 1;
    return base;
}

static int WriteBits(const char *dir, const char *path, const char *mode, const Import *r)
{
    char name[600];
    const char *base = BaseName(path);
    size_t stem = strlen(base);
    FILE *f;
    int ok;
    if (stem > 4 && strcmp(base + stem - 4, ".tif") == 0)
        stem -= 4;
    /* Beyond dir and stem the name takes at most 15 bytes: the backslash, a dot, "unscaled",
       ".wmf" and the terminator. */
    if (strlen(dir) + stem + 20 > sizeof name)
        return 0;
    sprintf(name, "%s\\%.*s.%s.wmf", dir, (int)stem, base, mode);
    f = fopen(name, "wb");
    if (f == NULL)
        return 0;
    ok = fwrite(r->bits, 1, r->size, f) == r->size;
    /* fclose comes first so that the file is closed after a short write too, and a failed flush
       counts as an error. */
    return fclose(f) == 0 && ok;
}

/* ---- the guide's statements ---- */

static int guideChecks, guideFailures;

static void Check(int holds, const char *what)
{
    printf("guide: %s %s\n", holds ? "ok  " : "FAIL", what);
    guideChecks++;
    if (!holds)
        guideFailures++;
}

/* One import as the guide's host makes it: the block fresh from GetFilterInfo
 * but for flags (and the zoom, unless fresh), its unscaled field preset to
 * 7 to see whether the import writes it. */
typedef struct GuideImport {
    WORD code, zoomNum, zoomDen, unscaled;
    ImportResult result;
} GuideImport;

static GuideImport ImportWith(HDC dc, const char *path, BYTE flags, int fresh)
{
    GuideImport g;
    HGLOBAL hInfo = NULL;
    FilterInfo *info;
    ImportRequest request;

    memset(&g, 0, sizeof g);
    g.code = 0xFFFF;
    if (strlen(path) >= QUILL_TIF_PATH_SIZE || GetFilterInfo(0, 0, &hInfo) != 2 || hInfo == NULL)
        return g;
    info = (FilterInfo *)GlobalLock(hInfo);
    g.zoomNum = info->zoomNum;
    g.zoomDen = info->zoomDen;
    info->flags = flags;
    if (!fresh) {
        info->zoomNum = 1;
        info->zoomDen = 1;
    }
    info->unscaled = 7;
    GlobalUnlock(hInfo);
    memset(&request, 0, sizeof request);
    strcpy(request.filePath, path);
    g.code = ImportGR(dc, &request, &g.result, hInfo);
    info = (FilterInfo *)GlobalLock(hInfo);
    g.unscaled = info->unscaled;
    GlobalUnlock(hInfo);
    GlobalFree(hInfo);
    return g;
}

static DWORD Le32(const BYTE *p) { return p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24; }
static WORD Le16(const BYTE *p) { return (WORD)(p[0] | p[1] << 8); }

/* What the metafile's records show: the bit count its bitmaps share (0 for
 * none, -1 when they differ), whether it sets COLORONCOLOR itself, and
 * whether it holds window records. Deletes the metafile. */
typedef struct Records {
    int depth, stretchMode, window;
} Records;

static Records ReadRecords(HMETAFILE metafile)
{
    Records r;
    UINT size = GetMetaFileBitsEx(metafile, 0, NULL), at = 18;
    BYTE *bits = (BYTE *)malloc(size ? size : 1);
    memset(&r, 0, sizeof r);
    if (bits != NULL && GetMetaFileBitsEx(metafile, size, bits) == size) {
        while (at + 6 <= size) {
            DWORD words = Le32(bits + at);
            WORD function = Le16(bits + at + 4);
            UINT dib = function == 0x0940 ? 22 : function == 0x0B41 ? 26 : function == 0x0F43 ? 28 : 0;
            if (words < 3 || words > (size - at) / 2)
                break;
            if (dib != 0 && dib + 16 <= words * 2) {
                int count = Le16(bits + at + dib + 14);
                r.depth = r.depth == 0 || r.depth == count ? count : -1;
            }
            if (function == 0x0107 && words >= 4 && Le16(bits + at + 6) == COLORONCOLOR)
                r.stretchMode = 1;
            if (function == 0x020B || function == 0x020C)
                r.window = 1;
            at += words * 2;
        }
    }
    free(bits);
    DeleteMetaFile(metafile);
    return r;
}

/* A scaled import of path against dc: its bitmaps' depth (-2 when it fails). */
static int ScaledDepth(HDC dc, const char *path)
{
    GuideImport g = ImportWith(dc, path, QUILL_TIF_FLAG_SCALE, 0);
    return g.code == TIF_OK ? ReadRecords(g.result.metafile).depth : -2;
}

/* Draws the metafile into a rectangle of a 32-bit bitmap as the guide shows
 * it: whether it fills the rectangle and nothing beside it. */
static int FillsTheRectangle(HDC screen, const GuideImport *g)
{
    const LONG w = g->result.bounds.right * 2, h = g->result.bounds.bottom * 2;
    const DWORD sentinel = 0x00FF00FF;
    BITMAPINFO bmi;
    DWORD *pixels = NULL;
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap, old;
    RECT rect;
    LONG x, y;
    int fills = 1;

    memset(&bmi, 0, sizeof bmi);
    bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
    bmi.bmiHeader.biWidth = w + 2;
    bmi.bmiHeader.biHeight = -(h + 2);
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bitmap = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, (void **)&pixels, NULL, 0);
    if (dc == NULL || bitmap == NULL)
        return 0;
    old = (HBITMAP)SelectObject(dc, bitmap);
    for (x = 0; x < (w + 2) * (h + 2); ++x)
        pixels[x] = sentinel;
    rect.left = 1;
    rect.top = 1;
    rect.right = 1 + w;
    rect.bottom = 1 + h;
    /* The guide's snippet. */
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowOrgEx(dc, 0, 0, NULL);
    SetWindowExtEx(dc, g->result.bounds.right, g->result.bounds.bottom, NULL);
    SetViewportOrgEx(dc, rect.left, rect.top, NULL);
    SetViewportExtEx(dc, rect.right - rect.left, rect.bottom - rect.top, NULL);
    PlayMetaFile(dc, g->result.metafile);
    GdiFlush();
    for (y = 0; y < h + 2; ++y)
        for (x = 0; x < w + 2; ++x) {
            int inside = x >= 1 && x <= w && y >= 1 && y <= h;
            if ((pixels[y * (w + 2) + x] == sentinel) == inside)
                fills = 0;
        }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return fills;
}

static int Guide(const char *rgb, const char *noResolution)
{
    HDC screen = GetDC(NULL);
    HDC bare = CreateCompatibleDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP colour = CreateCompatibleBitmap(screen, 1, 1);
    HGDIOBJ old = SelectObject(memory, colour);
    int screenDepth = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
    char line[200], missing[QUILL_TIF_PATH_SIZE];
    GuideImport g;
    Records r;

    memset(&r, 0, sizeof r);
    g = ImportWith(screen, rgb, QUILL_TIF_FLAG_SCALE, 1);
    Check(g.zoomNum == 0 && g.zoomDen == 0, "a fresh block's zoom is 0/0");
    Check(g.code == TIF_ERR_EXCEPTION && g.unscaled == 0,
          "the scale flag alone, zoom 0/0: TIF_ERR_EXCEPTION, unscaled 0");
    sprintf(line, "the screen, %d bits: scaled bitmaps of the screen's depth (%d)", screenDepth, ScaledDepth(screen, rgb));
    Check(ScaledDepth(screen, rgb) == screenDepth, line);
    sprintf(line, "a bare CreateCompatibleDC(NULL): TIF_OK, 1-bit bitmaps (%d)", ScaledDepth(bare, rgb));
    Check(ScaledDepth(bare, rgb) == 1, line);
    sprintf(line, "a memory DC with a bitmap of the screen selected: the screen's depth (%d)", ScaledDepth(memory, rgb));
    Check(ScaledDepth(memory, rgb) == screenDepth, line);
    g = ImportWith(NULL, rgb, 0, 0);
    Check(g.code == TIF_ERR_PARAM && g.unscaled == 7, "a NULL device, unscaled: TIF_ERR_PARAM, the block untouched");
    sprintf(missing, "%.*s.missing", (int)(sizeof missing - 9), rgb);
    g = ImportWith(screen, missing, QUILL_TIF_FLAG_SCALE, 0);
    Check(g.code == TIF_ERR_PARAM && g.unscaled == 1, "a missing file, scaled: TIF_ERR_PARAM, unscaled written (1)");
    g = ImportWith(screen, noResolution, 0, 0);
    Check(g.code == TIF_OK && g.result.unitsPerInch == 300, "no resolution tags, unscaled: unitsPerInch 300");
    if (g.code == TIF_OK)
        DeleteMetaFile(g.result.metafile);
    g = ImportWith(screen, rgb, 0, 0);
    r = g.code == TIF_OK ? ReadRecords(g.result.metafile) : r;
    Check(g.code == TIF_OK && r.stretchMode && !r.window,
          "unscaled: the metafile sets COLORONCOLOR itself, no window records");
    g = ImportWith(screen, rgb, QUILL_TIF_FLAG_WINDOW, 0);
    r = g.code == TIF_OK ? ReadRecords(g.result.metafile) : r;
    Check(g.code == TIF_OK && r.window, "with the window flag: window origin and extent records");
    g = ImportWith(screen, rgb, 0, 0);
    Check(g.code == TIF_OK && FillsTheRectangle(screen, &g),
          "drawn into a rectangle (MM_ANISOTROPIC, the window extent from bounds): fills it exactly");
    if (g.code == TIF_OK)
        DeleteMetaFile(g.result.metafile);

    SelectObject(memory, old);
    DeleteObject(colour);
    DeleteDC(memory);
    DeleteDC(bare);
    ReleaseDC(NULL, screen);
    printf("guide: %d statements checked, %d failed\n", guideChecks, guideFailures);
    return guideFailures != 0;
}

int main(int argc, char **argv)
{
    HANDLE threads[THREADS];
    int i, bad = 0;

    if (argc == 4 && strcmp(argv[1], "--guide") == 0)
        return Guide(argv[2], argv[3]);
    if (argc < 3) {
        fprintf(stderr, "usage: kit_host OUTDIR FILE... | kit_host --guide RGB.tif NO_RESOLUTION.tif\n");
        return 2;
    }
    jobCount = 2 * (argc - 2);
    jobs = (Job *)calloc((size_t)jobCount, sizeof *jobs);
    if (jobs == NULL)
        return 1;
    for (i = 0; i < jobCount; ++i) {
        Job *job = &jobs[i];
        const Import *r;
        job->path = argv[2 + i / 2];
        job->scale = i % 2;
        job->alone = RunImport(job->path, job->scale);
        r = &job->alone;
        if (r->failed) {
            printf("%s %s: the host could not make the call\n", BaseName(job->path), job->scale ? "scaled" : "unscaled");
            bad = 1;
            continue;
        }
        printf("%s %s: code %u, bounds %ld %ld %ld %ld, unitsPerInch %lu, unscaled %u\n", BaseName(job->path),
               job->scale ? "scaled" : "unscaled", (unsigned)r->code, (long)r->bounds.left, (long)r->bounds.top,
               (long)r->bounds.right, (long)r->bounds.bottom, (unsigned long)r->unitsPerInch, (unsigned)r->unscaled);
        if (r->code == TIF_OK && !WriteBits(argv[1], job->path, job->scale ? "scaled" : "unscaled", r)) {
            printf("%s: cannot write its metafile into %s\n", BaseName(job->path), argv[1]);
            bad = 1;
        }
    }

    for (i = 0; i < THREADS; ++i) {
        threads[i] = CreateThread(NULL, 0, Worker, (LPVOID)(size_t)i, 0, NULL);
        if (threads[i] == NULL)
            return 1;
    }
    WaitForMultipleObjects(THREADS, threads, TRUE, INFINITE);
    for (i = 0; i < THREADS; ++i)
        CloseHandle(threads[i]);
    printf("threads: %d imports on %d threads at once, %ld differed from the same import alone\n",
           THREADS * ROUNDS * jobCount, THREADS, (long)mismatches);
    return bad || mismatches != 0;
}
