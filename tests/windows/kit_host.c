/* A host built from the package alone: quill_tif.h and the import library.
 * For each file named it imports the file unscaled and scaled to the screen,
 * each import alone, prints the result and writes the metafile's bytes to
 * OUTDIR\NAME.unscaled.wmf and OUTDIR\NAME.scaled.wmf; then it repeats every
 * import on four threads at once, twice over in a different order on each
 * thread, and checks that each result equals the same import alone.
 *
 *   kit_host OUTDIR FILE...        exit 0 when every threaded import agreed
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
    /* A path of exactly QUILL_TIF_PATH_SIZE characters is refused too, since strcpy below also
       needs room for the terminator. */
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
    info->flags = scale ? QUILL_TIF_FLAG_SCALE : 0;
    info->zoomNum = 1;
    info->zoomDen = 1;
    GlobalUnlock(hInfo);

    memset(&request, 0, sizeof request);
    strcpy(request.filePath, path);
    memset(&result, 0, sizeof result);
    screen = GetDC(NULL);
    r.code = ImportGR(screen, &request, &result, hInfo);
    ReleaseDC(NULL, screen);
    /* The pointer from the first lock is not to be used after GlobalUnlock, so the block is locked
       again to read what it holds after the import; 0xFFFF stands for a lock that failed. */
    info = (FilterInfo *)GlobalLock(hInfo);
    r.unscaled = info != NULL ? info->unscaled : 0xFFFF;
    if (info != NULL)
        GlobalUnlock(hInfo);
    GlobalFree(hInfo);

    if (r.code == TIF_OK) {
        r.bounds = result.bounds;
        r.unitsPerInch = result.unitsPerInch;
        r.size = GetMetaFileBitsEx(result.metafile, 0, NULL);
        /* malloc(0) may return NULL, which would pass for a lack of memory, so at least one byte
           is asked for. */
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

int main(int argc, char **argv)
{
    HANDLE threads[THREADS];
    int i, bad = 0;

    if (argc < 3) {
        fprintf(stderr, "usage: kit_host OUTDIR FILE...\n");
        return 2;
    }
    jobCount = 2 * (argc - 2);
    jobs = (Job *)calloc((size_t)jobCount, sizeof *jobs);
    if (jobs == NULL)
        return 1;
    for (i = 0; i < jobCount; ++i) {
        Job *job = &jobs[i];
        const Import *r;
        /* Jobs come in pairs, unscaled then scaled: i = 3 gives argv[3], the second file, scaled. */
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
        /* An import that returns an error code does not make the run fail; the code only has to
           come back the same on the threads. */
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
