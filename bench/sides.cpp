// Our import and libtiff's strip read, timed and probed for memory the same way.
#include "bench/sides.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <tiffio.h>

#include <algorithm>
#include <vector>

#include "filter/filter.h"
#include "host/import/import_file.h"
#include "platform/portable/testing.h"

// A whole ImportGR into a memory metafile, as a host calls it; the metafile is
// deleted unread (taking its bytes is the host's business, not the import's).
uint16_t RunOurImport(const std::string &path, bool scaled, std::string *error, uint64_t *metafileBytes)
{
    if (!LoadFilter("", error))
        return kHostFailure;
    // The >= keeps one byte for the terminating zero, which the memcpy below copies along with the
    // path.
    if (path.size() >= QUILL_TIF_PATH_SIZE) {
        *error = "path too long";
        return kHostFailure;
    }
    HGLOBAL info = nullptr;
    if (GetFilterInfo(0, 0, &info) != 2 || info == nullptr) {
        *error = "GetFilterInfo failed";
        return kHostFailure;
    }
    // The settings are written through the locked pointer, but ImportGR takes the handle, so they
    // must be in place and the block unlocked before that call.
    FilterInfo *fi = static_cast<FilterInfo *>(GlobalLock(info));
    // The extended reading, as quill-tif asks: it changes nothing for the
    // baseline's files, and reads the Deflate, JPEG, CCITT Group 3 and 4
    // and tiled cases.
    fi->flags = (scaled ? QUILL_TIF_FLAG_SCALE : 0) | QUILL_TIF_FLAG_EXTENDED;
    fi->zoomNum = 1;
    fi->zoomDen = 1;
    GlobalUnlock(info);
    const ReferenceDeviceSettings device = {96, 96, 1, 32};
    HDC ref = CreateReferenceDC(&device);
    ImportRequest request;
    // Zeroed first, so every field of the request other than the path reaches the filter as 0.
    memset(&request, 0, sizeof request);
    memcpy(request.filePath, path.c_str(), path.size() + 1);
    ImportResult result;
    memset(&result, 0, sizeof result);
    // A nonzero code goes back to the caller as it is, with *error untouched; result.metafile is
    // used only when the code is 0.
    uint16_t rc = ImportGR(ref, &request, &result, info);
    // With a size of 0 and no buffer the call copies nothing and returns the byte count, so it
    // must come before the metafile is deleted.
    if (rc == 0 && metafileBytes)
        *metafileBytes = GetMetaFileBitsEx(result.metafile, 0, nullptr);
    if (rc == 0)
        DeleteMetaFile(result.metafile);
    DeleteDC(ref);
    GlobalFree(info);
    return rc;
}

// After the open, failures don't return at once: they set rc, which stops the loop, and fall
// through to the shared release of both buffers and the TIFF handle.
uint16_t RunLibtiffRead(const std::string &path, std::string *error)
{
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
        *error = "TIFFOpen failed";
        return kHostFailure;
    }
    // Stays 0 if the tag can't be read, which makes total 0 and leaves the strip loop with nothing
    // to do.
    uint32_t length = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    // JPEG's YCbCr as RGB, converted by the library, as our import asks it
    // (and libtiff's own RGBA reading does).
    uint16_t compression = 1, photometric = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // Must come before the size queries below: with subsampled YCbCr, libtiff's scanline and strip
    // sizes depend on whether it hands back RGB.
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    const tmsize_t total = TIFFScanlineSize(tif) * (tmsize_t)length;
    // A tiled file is read tile by tile (TIFFReadEncodedTile), each whole.
    const bool tiled = TIFFIsTiled(tif) != 0;
    const tmsize_t stripSize = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    const uint32_t strips = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // malloc(0) may return null, which would be mistaken for running out of memory, so at least
    // one byte is requested.
    uint8_t *buffer = static_cast<uint8_t *>(malloc(total > 0 ? (size_t)total : 1));
    uint16_t rc = buffer ? 0 : kHostFailure;
    if (!buffer)
        *error = "out of memory";
    tmsize_t filled = 0;
    uint8_t *tile = tiled ? static_cast<uint8_t *>(malloc((size_t)stripSize)) : nullptr;
    if (tiled && !tile) {
        *error = "out of memory";
        rc = kHostFailure;
    }
    // Strips are laid end to end, so a full buffer ends the loop; tiles overwrite one another in
    // the tile buffer, so filled does not limit them.
    for (uint32_t s = 0; rc == 0 && s < strips && (tiled || filled < total); s++) {
        // The last strip may be short, so its request is cut to the room left. With 100 rows of
        // 3000 bytes in strips of 32 rows, three strips take 96000 bytes each and the fourth asks
        // for 12000.
        tmsize_t got = tiled ? TIFFReadEncodedTile(tif, s, tile, stripSize)
                             : TIFFReadEncodedStrip(tif, s, buffer + filled, std::min(stripSize, total - filled));
        if (got < 0) {
            *error = std::string(tiled ? "TIFFReadEncodedTile failed on tile " : "TIFFReadEncodedStrip failed on strip ") +
                     std::to_string(s);
            rc = kHostFailure;
        } else {
            filled += got;
        }
    }
    free(tile);
    free(buffer);
    TIFFClose(tif);
    return rc;
}

// The monotonic clock is not moved by changes to the system date. Its starting point is arbitrary,
// so only the difference between two calls means anything.
double NowSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

namespace {

// A field of /proc/self/status in kB, or -1.
long StatusKilobytes(const char *field)
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    const size_t n = strlen(field);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, n) == 0 && line[n] == ':') {
            // The colon test above rejects longer names that merely begin with field. atol skips
            // the blanks and stops at the unit, so "VmHWM:   5120 kB" gives 5120.
            value = atol(line + n + 1);
            break;
        }
    fclose(f);
    return value;
}

} // namespace

// VmHWM is a high-water mark kept by the kernel, so one reading at the end still covers memory
// already freed. The report travels as raw struct bytes, which works because the probe and its
// reader are the same executable. If VmHWM can't be read, the -1 is sent on and MeasurePeak
// rejects it.
int FinishProbe(int fd, uint16_t code)
{
    ProbeReport report;
    report.code = code;
    report.kilobytes = StatusKilobytes("VmHWM");
    ssize_t written = write(fd, &report, sizeof report);
    close(fd);
    return written == (ssize_t)sizeof report ? 0 : 1;
}

// The child is told where to report through its last argument, the number of the pipe's write end.
// The parent reads the report first and then reaps the child, whose exit status only serves to
// explain a missing or unusable report.
PeakResult MeasurePeak(const std::vector<std::string> &probeArgs, unsigned timeLimitSeconds)
{
    PeakResult result;
    int fds[2];
    if (pipe(fds) != 0) {
        result.failure = "pipe failed";
        return result;
    }
    std::vector<std::string> args = probeArgs;
    // Descriptors from pipe() stay open across an exec, so the number means the same pipe in the
    // new program.
    args.push_back(std::to_string(fds[1]));
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("quill-tif-bench"));
    // argv points into the strings of args, so args must not change or go away before the exec.
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        result.failure = "fork failed";
        return result;
    }
    if (pid == 0) {
        close(fds[0]);
        alarm(timeLimitSeconds); // survives the exec
        execv("/proc/self/exe", argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent, and the 127 shows up in the failure text.
        _exit(127);
    }
    // The parent must drop its own copy of the write end; otherwise read would never see end of
    // file when the child dies without reporting, and would block forever.
    close(fds[1]);
    ProbeReport report;
    ssize_t got = 0;
    // A read may return only part of the report, so the parts are gathered until it is whole or
    // the pipe ends.
    while (got < (ssize_t)sizeof report) {
        ssize_t n = read(fds[0], reinterpret_cast<char *>(&report) + got, sizeof report - (size_t)got);
        if (n <= 0)
            break;
        got += n;
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A whole report with a valid peak counts as a run, whatever the exit status; report is looked
    // at only once all its bytes have arrived.
    if (got == (ssize_t)sizeof report && report.kilobytes >= 0) {
        result.ran = true;
        result.code = report.code;
        result.kilobytes = report.kilobytes;
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        result.failure = "over " + std::to_string(timeLimitSeconds) + " s";
    } else if (WIFSIGNALED(status)) {
        result.failure = std::string("crashed: ") + strsignal(WTERMSIG(status));
    } else {
        result.failure = "probe exited " + std::to_string(WEXITSTATUS(status)) + " without a report";
    }
    return result;
}

// bytes must be at least 1, as it is used as a divisor and to index the buffers. The fastest
// repetition is kept, since other activity can only slow a copy down.
double MemcpyMegabytesPerSecond(size_t bytes, int repetitions)
{
    std::vector<uint8_t> from(bytes), to(bytes);
    for (size_t i = 0; i < bytes; i += 4096)
        from[i] = (uint8_t)i;
    memcpy(to.data(), from.data(), bytes); // fault the pages in before timing
    double best = 1e30;
    for (int r = 0; r < std::max(1, repetitions); r++) {
        // Alters one source byte each time, so no repetition copies exactly what the one before
        // did.
        from[(size_t)r % bytes]++;
        double t0 = NowSeconds();
        memcpy(to.data(), from.data(), bytes);
        best = std::min(best, NowSeconds() - t0);
    }
    // Keeps the copies from being dropped as dead stores.
    volatile uint8_t sink = to[bytes / 2];
    (void)sink;
    // For example, 64000000 bytes in 0.008 s is 64 / 0.008 = 8000 MB per second.
    return (double)bytes / 1e6 / best;
}

namespace {

// The RssAnon and VmHWM lines of /proc/PID/status in kB; -1 once the process is gone.
void ChildMemoryKilobytes(pid_t pid, long *anon, long *hwm)
{
    *anon = *hwm = -1;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return;
    char line[256];
    // A process that has exited but is not yet reaped still has a status file, but without these
    // lines, so both values stay -1.
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "RssAnon:", 8) == 0)
            *anon = atol(line + 8);
        else if (strncmp(line, "VmHWM:", 6) == 0)
            *hwm = atol(line + 6);
    }
    fclose(f);
}

} // namespace

// Timing starts before the fork, so process creation and program loading are included. Both
// branches end by reaping the child with wait4, which fills status for the verdict at the end.
ChildRun RunChild(const std::vector<std::string> &args, bool pollMemory, unsigned timeLimitSeconds)
{
    ChildRun run;
    std::vector<char *> argv;
    std::vector<std::string> copy = args;
    for (std::string &a : copy)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    fflush(stdout);
    fflush(stderr);
    const double t0 = NowSeconds();
    pid_t pid = fork();
    if (pid < 0) {
        run.failure = "fork failed";
        return run;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        alarm(timeLimitSeconds); // survives the exec
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (pollMemory) {
        std::string self;
        char target[4096];
        // readlink adds no terminating zero, so the returned length sets the end of the string.
        ssize_t n = readlink("/proc/self/exe", target, sizeof target - 1);
        if (n > 0)
            self.assign(target, (size_t)n);
        bool execed = false;
        for (;;) {
            // WNOHANG makes this return 0 while the child runs. Once it returns the pid, the child
            // is reaped and must not be waited for again.
            pid_t done = wait4(pid, &status, WNOHANG, &usage);
            if (done == pid)
                break;
            // Until the exec the child is a copy of this program.
            if (!execed) {
                char link[64], now[4096];
                snprintf(link, sizeof link, "/proc/%d/exe", (int)pid);
                // The child's exe link names this program until the exec replaces it. Once a
                // different path is seen, execed stays true and the link is not read again.
                ssize_t got = readlink(link, now, sizeof now - 1);
                execed = got > 0 && std::string(now, (size_t)got) != self;
            }
            if (execed) {
                long anon = -1, hwm = -1;
                ChildMemoryKilobytes(pid, &anon, &hwm);
                // An unread value is -1 and can't lower a peak. A child that ends before it is
                // sampled after its exec leaves both peaks at -1.
                run.peakAnonKilobytes = std::max(run.peakAnonKilobytes, anon);
                run.peakResidentKilobytes = std::max(run.peakResidentKilobytes, hwm);
            }
            // Anonymous memory that rises and falls between two samples is missed, while VmHWM
            // keeps its maximum until the next one.
            const timespec pause = {0, 500000};
            nanosleep(&pause, nullptr);
        }
    } else {
        wait4(pid, &status, 0, &usage);
    }
    run.seconds = NowSeconds() - t0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        run.ok = true;
    else if (WIFSIGNALED(status))
        run.failure = std::string("failed (") + strsignal(WTERMSIG(status)) + ")";
    else
        run.failure = "failed (exit " + std::to_string(WEXITSTATUS(status)) + ")";
    return run;
}

namespace {

// Fills n bytes at to from the 64 KB block at from, which stays in the cache,
// as a band that has just been decoded is.
void FillFromBlock(uint8_t *to, size_t n, const std::vector<uint8_t> &from)
{
    for (size_t done = 0; done < n; done += from.size())
        memcpy(to + done, from.data(), std::min(from.size(), n - done));
}

} // namespace

double FloorSeconds(const std::string &input, size_t metafileBytes, const std::string &dir, int repetitions)
{
    // At least one byte, so the warm buffer has an element to read back and a file that can't be
    // opened never counts as fully written.
    const size_t bytes = metafileBytes ? metafileBytes : 1;
    // Serves both as the read buffer and as the source block, so the input's bytes replace the
    // pattern set here before anything is copied out.
    std::vector<uint8_t> window(64 << 10);
    for (size_t i = 0; i < window.size(); i++)
        window[i] = (uint8_t)(i * 7);
    const bool endToEnd = !dir.empty();
    // Filled with ones before the clock starts, so its pages are already mapped when the copies
    // are timed. It stays empty when a file is written instead.
    std::vector<uint8_t> warm(endToEnd ? 0 : bytes, 1);
    const std::string out = dir + "/floor.out";
    double best = 1e30;
    for (int r = 0; r < std::max(1, repetitions); r++) {
        const double t0 = NowSeconds();
        int in = open(input.c_str(), O_RDONLY);
        if (in < 0)
            return -1;
        // Reads to the end of the file only for the time it takes; each read overwrites the last.
        while (read(in, window.data(), window.size()) > 0) {
        }
        close(in);
        if (!endToEnd) {
            FillFromBlock(warm.data(), bytes, window);
            best = std::min(best, NowSeconds() - t0);
            continue;
        }
        // The metafile's bytes written into a fresh file from the block, as
        // the recorder writes finished records from its chunks.
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        size_t done = 0;
        // If the file could not be opened the loop is skipped and done stays 0, which is below
        // bytes, so the function returns -1.
        while (fd >= 0 && done < bytes) {
            ssize_t n = write(fd, window.data(), std::min(window.size(), bytes - done));
            if (n <= 0)
                break;
            done += (size_t)n;
        }
        const bool written = done == bytes;
        if (fd >= 0)
            close(fd);
        // The close is inside the timing and the unlink outside it. Removing the file every round
        // makes the next one create it anew, and doing so before the check leaves no partial file
        // after a failed write.
        best = std::min(best, NowSeconds() - t0);
        unlink(out.c_str());
        if (!written)
            return -1;
    }
    // Keeps the copies from being dropped as dead stores.
    volatile uint8_t sink = warm.empty() ? 0 : warm[warm.size() / 2];
    (void)sink;
    return best;
}
