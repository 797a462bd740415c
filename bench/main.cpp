// quill-tif-bench: decode throughput and peak memory of whole imports against
// libtiff reading the same files, on generated photographs and a scanned page.
//   quill-tif-bench [--quick] [--case NAME] [--reps N] [--side ours|libtiff|both]
//                   [--no-memory] [--keep] [--dir DIR] [--fixture-encoders]
// Exit status: 0 all ran, 1 some import or read failed, 2 bad usage, 3 the
// benchmark could not make its files.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tiffio.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/images.h"
#include "bench/sides.h"
#include "core/result_codes.h"
#include "host/import/import_file.h"
#include "tests/fixtures/encoders.h"
#include "tests/fixtures/images.h"

#ifndef QUILL_TIF_COMMAND
// A build can define this to name the quill-tif it has just made. It is only the default of
// Options::quillTif, which --quill-tif overrides, and only the end-to-end table runs it.
#define QUILL_TIF_COMMAND "quill-tif"
#endif
#ifndef QUILL_BENCH_BUILD_TYPE
// main compares this with "Release" exactly and prints a note ahead of the figures for any other
// value, so the build has to pass that spelling for the note to stay away.
#define QUILL_BENCH_BUILD_TYPE ""
#endif

namespace {

// The source fixes the pixel depth as well as the picture: 8 or 24 bits for the photographs, 1 for
// the page. DecodedMegabytes and Dimensions repeat these depths, so a new source needs an entry
// there too.
enum class Source { kPhoto8, kPhoto24, kPage };
// A new coding needs a name in CodingFileName, a case in WriteTiff and, when tiffcp is to write
// it, a scheme in TiffcpFrom, where a coding without an entry falls through to packbits.
enum class Coding { kNone, kLzw, kLzwPredictor, kPackBits, kModifiedHuffman, kDeflate, kJpeg, kGroup4, kGroup3TwoD, kTiledLzw };

struct BenchCase {
    const char *name;
    Source source;
    Coding coding;
    // True makes our side run the scaled import, while libtiff still does its plain read of the
    // same file.
    bool scaled;
};

// Several rows may name the same source and coding, as none-24 and scaled-24 do; main makes one
// file for them. The names are also the values of --case, where growth and e2e are taken by whole
// tables.
const BenchCase kCases[] = {
    {"none-8", Source::kPhoto8, Coding::kNone, false},
    {"none-24", Source::kPhoto24, Coding::kNone, false},
    {"none-1", Source::kPage, Coding::kNone, false},
    {"lzw-8", Source::kPhoto8, Coding::kLzw, false},
    {"lzw-24", Source::kPhoto24, Coding::kLzw, false},
    {"lzw-predictor-8", Source::kPhoto8, Coding::kLzwPredictor, false},
    {"lzw-predictor-24", Source::kPhoto24, Coding::kLzwPredictor, false},
    {"packbits-1", Source::kPage, Coding::kPackBits, false},
    {"packbits-8", Source::kPhoto8, Coding::kPackBits, false},
    {"mh-1", Source::kPage, Coding::kModifiedHuffman, false},
    {"deflate-8", Source::kPhoto8, Coding::kDeflate, false},
    {"deflate-24", Source::kPhoto24, Coding::kDeflate, false},
    {"jpeg-24", Source::kPhoto24, Coding::kJpeg, false},
    {"g4-1", Source::kPage, Coding::kGroup4, false},
    {"g3-2d-1", Source::kPage, Coding::kGroup3TwoD, false},
    {"scaled-24", Source::kPhoto24, Coding::kNone, true},
    {"tiled-lzw-24", Source::kPhoto24, Coding::kTiledLzw, false},
};

// Peak-memory growth with image size: these cases on square photographs.
const BenchCase kGrowthCases[] = {
    {"lzw-24", Source::kPhoto24, Coding::kLzw, false},
    {"none-8", Source::kPhoto8, Coding::kNone, false},
};

// The end-to-end table: quill-tif against tiffcp -c none on big files in
// tmpfs with 64-row strips, the metafile in the host's form (--host-form,
// recorded into its file) or, in the e2e-reader- rows, in the reader form
// (quill-tif's default: rewritten from the metafile's bytes in memory).
const char kReaderRowPrefix[] = "e2e-reader-";
// The reader rows share their input with the host-form rows of the same source and coding, so
// e2e-reader-lzw-8 and e2e-lzw-8 differ only in the option passed to quill-tif. The name decides
// the form, so a renamed reader row must keep the prefix.
const BenchCase kEndToEndCases[] = {
    {"e2e-lzw-8", Source::kPhoto8, Coding::kLzw, false},
    {"e2e-lzw-predictor-8", Source::kPhoto8, Coding::kLzwPredictor, false},
    {"e2e-lzw-predictor-24", Source::kPhoto24, Coding::kLzwPredictor, false},
    {"e2e-none-24", Source::kPhoto24, Coding::kNone, false},
    {"e2e-packbits-8", Source::kPhoto8, Coding::kPackBits, false},
    {"e2e-packbits-1", Source::kPage, Coding::kPackBits, false},
    {"e2e-mh-1", Source::kPage, Coding::kModifiedHuffman, false},
    {"e2e-deflate-8", Source::kPhoto8, Coding::kDeflate, false},
    {"e2e-deflate-24", Source::kPhoto24, Coding::kDeflate, false},
    {"e2e-jpeg-24", Source::kPhoto24, Coding::kJpeg, false},
    {"e2e-g4-1", Source::kPage, Coding::kGroup4, false},
    {"e2e-g3-2d-1", Source::kPage, Coding::kGroup3TwoD, false},
    {"e2e-reader-lzw-8", Source::kPhoto8, Coding::kLzw, false},
    {"e2e-reader-none-24", Source::kPhoto24, Coding::kNone, false},
    {"e2e-reader-packbits-1", Source::kPage, Coding::kPackBits, false},
    {"e2e-tiled-lzw-24", Source::kPhoto24, Coding::kTiledLzw, false},
};
// Already a multiple of 16, so JpegRowsPerStrip leaves it as it is and the JPEG files get the same
// strip height as the others.
const uint32_t kEndToEndRowsPerStrip = 64;

enum class Side { kBoth, kOurs, kLibtiff };

struct Options {
    bool quick = false;
    std::string onlyCase;
    int reps = 5;
    // Tells an explicit --reps from the default, so that --quick can lower the count to 1 without
    // overriding what the user asked for.
    bool repsGiven = false;
    Side side = Side::kBoth;
    bool memory = true;
    bool keep = false;
    std::string dir;
    bool fixtureEncoders = false;
    // Used only as the first element of the argument list of our side in the end-to-end table; the
    // other tables call the import inside this process or its probes.
    std::string quillTif = QUILL_TIF_COMMAND;
};

// The name ends up both in the file name and in the key of the path map, so it must differ for
// each coding or one file would replace another.
const char *CodingFileName(Coding c)
{
    switch (c) {
    case Coding::kNone: return "none";
    case Coding::kLzw: return "lzw";
    case Coding::kLzwPredictor: return "lzw-predictor";
    case Coding::kPackBits: return "packbits";
    case Coding::kModifiedHuffman: return "mh";
    case Coding::kDeflate: return "deflate";
    case Coding::kJpeg: return "jpeg";
    case Coding::kGroup4: return "g4";
    case Coding::kGroup3TwoD: return "g3-2d";
    case Coding::kTiledLzw: return "tiled-lzw";
    }
    return "?";
}

const char *SourceFileName(Source s)
{
    switch (s) {
    case Source::kPhoto8: return "photo8";
    case Source::kPhoto24: return "photo24";
    case Source::kPage: return "page";
    }
    return "?";
}

struct Size {
    uint32_t width, height;
};

// The files of one run, made on demand and removed at the end unless kept.
struct FileSet {
    std::string dir;
    bool useTiffcp = true;
    uint32_t rowsPerStrip = 0; // 0: strips of about 8 KB
    // WriteTiff and TiffcpFrom add a path once the file is made. Cleanup unlinks just these and
    // then calls rmdir, which works only on an empty directory, so any new way of making a file
    // here has to record it as well.
    std::vector<std::string> written;
    std::string error;
};

// 8 KB strips, as common writers make them, unless the set asks for a height.
uint32_t RowsPerStrip(const FileSet &files, const TestImage &image)
{
    // The division rounds down: rows of 4000 bytes give 8192 / 4000 = 2 rows per strip. Rows of
    // 12000 bytes would give 0, which max raises to 1, so a strip can exceed 8 KB but is never
    // empty.
    return files.rowsPerStrip ? files.rowsPerStrip : std::max<uint32_t>(1, 8192 / image.RowBytes());
}

// JPEG strips hold whole rows of 16 x 16 blocks.
uint32_t JpegRowsPerStrip(uint32_t rows) { return (rows + 15) / 16 * 16; }

// No seed is passed, so the generators use their default of 1 and each run measures the same
// pixels, which keeps figures from separate runs comparable.
TestImage MakeSourceImage(Source source, Size size)
{
    switch (source) {
    case Source::kPhoto8: return MakePhotoImage(size.width, size.height, 1);
    case Source::kPhoto24: return MakePhotoImage(size.width, size.height, 3);
    case Source::kPage: return MakeDocumentPage(size.width, size.height);
    }
    return TestImage();
}

// Picks the tag values and the strip encoder for one coding, then has MakeTiff build the whole
// file in memory before it is written. On failure it returns false with the reason in
// files->error, which main prints at the end.
bool WriteTiff(FileSet *files, const std::string &path, const TestImage &image, Coding coding)
{
    TiffOptions options;
    options.rowsPerStrip = RowsPerStrip(*files, image);
    // 600 matches the resolution the page is laid out for at full size. 300 for the photographs is
    // the source resolution of the scaled case, which converts to a 96 dpi device.
    const uint32_t dpi = image.bitsPerSample == 1 ? 600 : 300;
    options.xResNum = options.yResNum = dpi;
    switch (coding) {
    case Coding::kNone: break;
    case Coding::kLzw:
    case Coding::kLzwPredictor:
        options.compression = 5;
        options.encoder = EncodeLzw;
        // Predictor 2 is TIFF's horizontal differencing, which stores each sample as its
        // difference from the one before; 1 means none. It is the only thing that sets the two LZW
        // codings apart here.
        options.predictor = coding == Coding::kLzwPredictor ? 2 : 1;
        break;
    case Coding::kPackBits:
        options.compression = 32773;
        options.encoder = EncodePackBits;
        break;
    case Coding::kModifiedHuffman:
        options.compression = 2;
        options.encoder = EncodeModifiedHuffman;
        break;
    case Coding::kDeflate:
        // zlib's default level, as tiffcp -c zip writes.
        options.compression = 8;
        // EncodeZlib takes a level where the encoder slot passes row size, width and row count, so
        // the lambda drops those three and fixes the level at 6.
        options.encoder = [](const std::vector<uint8_t> &rows, uint32_t, uint32_t, uint32_t) {
            return EncodeZlib(rows, 6);
        };
        break;
    case Coding::kJpeg: {
        // tiffcp -c jpeg's form: YCbCr subsampled 2 x 2 (RGB) at quality 75,
        // strips of whole 16-row blocks, tables in JPEGTables.
        JpegStreamOptions stream;
        stream.components = image.samples;
        stream.ycbcr = image.samples == 3;
        stream.quality = 75;
        options.compression = 7;
        options.photometric = image.samples == 3 ? 6 : 0;
        // Has to come before MakeTiff cuts the image into strips: the default of 8 KB often gives
        // just one or two rows, and subsampled JPEG codes rows in blocks of 16.
        options.rowsPerStrip = JpegRowsPerStrip(options.rowsPerStrip);
        options.jpegTables = JpegTables(stream);
        // The stream is captured by value because MakeTiff calls the encoder after this case block
        // has ended, when a reference to the local would dangle. Using the same settings as for
        // JpegTables keeps the strips and the shared tables in step.
        options.encoder = [stream](const std::vector<uint8_t> &rows, uint32_t, uint32_t width, uint32_t count) {
            return EncodeJpeg(rows, width, count, stream, false);
        };
        break;
    }
    case Coding::kGroup4:
        options.compression = 4;
        options.encoder = EncodeGroup4;
        break;
    case Coding::kGroup3TwoD:
        options.compression = 3;
        // Bit 0 of T4Options declares two-dimensional coding, so it has to agree with the true
        // passed to EncodeGroup3 below; a reader would otherwise decode the rows by the wrong
        // scheme.
        options.t4Options = 1;
        options.encoder = [](const std::vector<uint8_t> &rows, uint32_t rowBytes, uint32_t width, uint32_t count) {
            return EncodeGroup3(rows, rowBytes, width, count, true, false);
        };
        break;
    case Coding::kTiledLzw:
        // MakeFiles sends this coding to TiffcpFrom in every case, so this branch is reached only
        // if that routing changes.
        files->error = "tiled files are made by tiffcp only";
        return false;
    }
    if (!WriteFileBytes(path, MakeTiff(image, options))) {
        files->error = "cannot write " + path;
        return false;
    }
    files->written.push_back(path);
    return true;
}

// libtiff's own writer makes the uncompressed, LZW, PackBits and Group 3 and 4
// files, as files in the wild are made; it writes no Compression 2, so
// Modified Huffman uses our encoder.
bool TiffcpFrom(FileSet *files, const std::string &uncompressed, const std::string &path, Coding coding,
                uint32_t rowsPerStrip)
{
    // PackBits has no test of its own and is what remains at the end of the chain. Modified
    // Huffman would land there too, which is why MakeFiles must keep it away from this function.
    const char *scheme = coding == Coding::kNone           ? "none"
                         : coding == Coding::kLzw          ? "lzw"
                         : coding == Coding::kLzwPredictor ? "lzw:2"
                         : coding == Coding::kDeflate      ? "zip"
                         : coding == Coding::kJpeg         ? "jpeg"
                         : coding == Coding::kGroup4       ? "g4"
                         : coding == Coding::kGroup3TwoD   ? "g3:2d"
                         : coding == Coding::kTiledLzw     ? "lzw"
                                                           : "packbits";
    if (coding == Coding::kJpeg)
        rowsPerStrip = JpegRowsPerStrip(rowsPerStrip);
    // Tiles of 256 x 256, tiffcp's own choice.
    const std::string layout =
        coding == Coding::kTiledLzw ? std::string("-t -w 256 -l 256") : "-r " + std::to_string(rowsPerStrip);
    std::string command =
        "tiffcp -c " + std::string(scheme) + " " + layout + " '" + uncompressed + "' '" + path + "'";
    // Its only complaint about our files is the tag order, which it mends.
    std::string quiet = command + " 2>/dev/null";
    // tiffcp runs through the shell, and any status but 0 counts as failure. The message quotes
    // the command without the redirection, so that running it by hand shows what tiffcp complained
    // about.
    if (system(quiet.c_str()) != 0) {
        files->error = "failed: " + command;
        return false;
    }
    files->written.push_back(path);
    return true;
}

// Makes the files for every (source, coding) pair asked for at one size, each
// source image generated once. Returns path by key "source-coding".
bool MakeFiles(FileSet *files, Source source, Size size, const std::vector<Coding> &codings, const std::string &tag,
               std::map<std::string, std::string> *paths)
{
    // The work goes from pixels to a raw file, from there to the plain uncompressed file, and from
    // that to one file per coding. It stops at the first failure, with files->error set and the
    // files made so far listed in files->written.
    TestImage image = MakeSourceImage(source, size);
    // The tag keeps sizes apart on disk: photo8 with tag -1000 gives photo8-1000-none.tif, next to
    // photo8-none.tif from the main table. The map key leaves the tag out, so one map can serve
    // only one size.
    const std::string stem = files->dir + "/" + SourceFileName(source) + tag + "-";
    const std::string plain = stem + "none.tif";
    // With tiffcp the plain file is the input of nearly every other coding, so it is made even if
    // no case asks for it. Without tiffcp the encoders work from the image in memory, and it is
    // needed only for the uncompressed case or as the input for tiles.
    bool needPlain = files->useTiffcp || std::find(codings.begin(), codings.end(), Coding::kNone) != codings.end() ||
                     std::find(codings.begin(), codings.end(), Coding::kTiledLzw) != codings.end();
    if (needPlain) {
        // Through tiffcp even uncompressed, so that the directory is laid out
        // as libtiff lays it out (sorted tags, directory after the strips).
        const std::string raw = files->useTiffcp ? stem + "raw.tif" : plain;
        // The raw file exists because tiffcp cannot write onto its own input. Without tiffcp this
        // call writes the plain file directly and the second step is skipped.
        if (!WriteTiff(files, raw, image, Coding::kNone))
            return false;
        if (files->useTiffcp && !TiffcpFrom(files, raw, plain, Coding::kNone, RowsPerStrip(*files, image)))
            return false;
    }
    for (Coding coding : codings) {
        std::string path = stem + CodingFileName(coding) + ".tif";
        bool ok = true;
        // The uncompressed file was made above, so only its path is recorded. Tiles go through
        // tiffcp even when useTiffcp is false, since WriteTiff makes strips only.
        if (coding == Coding::kNone)
            path = plain;
        else if ((files->useTiffcp && coding != Coding::kModifiedHuffman) || coding == Coding::kTiledLzw)
            ok = TiffcpFrom(files, plain, path, coding, RowsPerStrip(*files, image));
        else
            ok = WriteTiff(files, path, image, coding);
        if (!ok)
            return false;
        (*paths)[std::string(SourceFileName(source)) + "-" + CodingFileName(coding)] = path;
    }
    return true;
}

std::string FailureText(uint16_t code, const std::string &error)
{
    // A host failure has no further detail in its code, so the error text stands in for it. Other
    // codes are shown by name, or as a number when ResultCodeName has none for them.
    if (code == kHostFailure)
        return "failed (" + error + ")";
    const char *name = ResultCodeName(code);
    // The pointer from c_str() belongs to a temporary that lives until the end of the full
    // expression, and by then its text has been copied into the result. Moving it into a variable
    // first would leave it dangling.
    return std::string("failed (") + (name ? name : ("code " + std::to_string(code)).c_str()) + ")";
}

struct SideResult {
    bool enabled = false;
    bool failed = false;
    std::string failure;
    // A start value larger than any real time, so the first successful run replaces it through
    // min. It has meaning only after such a run, which is why Rate tests enabled and failed before
    // dividing by it.
    double bestSeconds = 1e30;
    // Stays at -1 when no probe ran or the probe failed, and Megabytes then prints a dash.
    long peakKilobytes = -1;
};

// The memory probe runs first, in a child, so a crash or hang there marks the
// side failed without taking the benchmark down. baseline: the peak of a probe
// that does nothing, taken off.
void ProbeSide(SideResult *side, const std::vector<std::string> &probeArgs,
               const std::function<uint16_t(std::string *)> &run, unsigned timeLimit, long baseline)
{
    // Marking the side as failed does more than fill the table: TimeOnce skips failed sides, so an
    // import that crashed or hung in the child is not timed in this process.
    PeakResult peak = MeasurePeak(probeArgs, timeLimit);
    if (!peak.ran) {
        side->failed = true;
        side->failure = "failed (" + peak.failure + ")";
    } else if (peak.code != 0) {
        side->failed = true;
        // The probe's error text stays in the probe; a host failure is run again here for it.
        std::string error = "in the probe";
        // Only the code comes back from the child. An ordinary host failure returned normally
        // there, so repeating it here is expected to give the message; after a crash or timeout
        // the first branch is taken and nothing is repeated.
        if (peak.code == kHostFailure)
            run(&error);
        side->failure = FailureText(peak.code, error);
    } else {
        // Peaks vary a little between processes, so a small import can come out below the
        // baseline; max turns that into 0, because a negative value would be printed as a missing
        // one.
        side->peakKilobytes = std::max(0L, peak.kilobytes - baseline);
    }
}

// The probe process: one import, one read or nothing, then its peak memory.
int RunProbe(const std::string &what, const std::string &path, int fd)
{
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    std::string error;
    // The filter is loaded for every kind of probe, including none and libtiff, so its memory is
    // part of the baseline too and the subtraction leaves just the import or the read.
    LoadFilter(std::string(), &error);
    // Stays 0 for none, so the baseline probe reports success without doing any work.
    uint16_t code = 0;
    if (what == "ours")
        code = RunOurImport(path, false, &error);
    else if (what == "ours-scaled")
        code = RunOurImport(path, true, &error);
    else if (what == "libtiff")
        code = RunLibtiffRead(path, &error);
    return FinishProbe(fd, code);
}

long BaselineKilobytes(unsigned timeLimit)
{
    // The median of three keeps one odd run from shifting every row. If only two probes ran, index
    // 1 picks the larger; if none did, 0 is returned and the tables show whole-process peaks.
    std::vector<long> peaks;
    for (int i = 0; i < 3; i++) {
        PeakResult p = MeasurePeak({"--probe", "none", "-"}, timeLimit);
        if (p.ran)
            peaks.push_back(p.kilobytes);
    }
    if (peaks.empty())
        return 0;
    std::sort(peaks.begin(), peaks.end());
    return peaks[peaks.size() / 2];
}

void TimeOnce(SideResult *side, const std::function<uint16_t(std::string *)> &run)
{
    // After one failure the side is left alone for its remaining repetitions, and its row shows
    // that failure instead of a rate from the runs that worked.
    if (!side->enabled || side->failed)
        return;
    std::string error;
    double t0 = NowSeconds();
    uint16_t code = run(&error);
    double t = NowSeconds() - t0;
    if (code != 0) {
        side->failed = true;
        side->failure = FailureText(code, error);
        return;
    }
    side->bestSeconds = std::min(side->bestSeconds, t);
}

std::string Megabytes(long kilobytes)
{
    // Memory is divided by 1024, so 1536 KB prints as 1.5. FileMegabytes and DecodedMegabytes
    // count in units of 10^6 bytes, so memory and file columns are not in quite the same unit.
    if (kilobytes < 0)
        return "-";
    char text[32];
    snprintf(text, sizeof text, "%.1f", kilobytes / 1024.0);
    return text;
}

std::string Rate(const SideResult &side, double decodedMegabytes)
{
    if (!side.enabled)
        return "-";
    // The failure text takes the place of the number in the cell, which pushes the rest of that
    // row to the right.
    if (side.failed)
        return side.failure;
    char text[32];
    snprintf(text, sizeof text, "%.0f", decodedMegabytes / side.bestSeconds);
    return text;
}

double FileMegabytes(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (double)st.st_size / 1e6 : 0;
}

double DecodedMegabytes(Source source, Size size)
{
    uint32_t bits = source == Source::kPage ? 1 : source == Source::kPhoto8 ? 8 : 24;
    // The cast makes the whole product a double, so large sizes cannot overflow 32 bits. A 4000 x
    // 3000 photograph at 24 bits gives 36, and a 5100 x 6600 page gives 4.2075, with no rounding
    // of rows up to whole bytes.
    return (double)size.width * size.height * bits / 8 / 1e6;
}

std::string Dimensions(Source source, Size size)
{
    uint32_t bits = source == Source::kPage ? 1 : source == Source::kPhoto8 ? 8 : 24;
    return std::to_string(size.width) + "x" + std::to_string(size.height) + "x" + std::to_string(bits);
}

// A fresh directory in tmpfs (/dev/shm), so that neither side waits for a
// disk; under /tmp where there is none.
std::string MakeTmpfsDir()
{
    struct stat st;
    // mkdtemp replaces the XXXXXX in this array, so it has to be a writable local and not a
    // literal. The return converts it to a string before the array goes away.
    char templ[] = "/dev/shm/quill-tif-e2e-XXXXXX";
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && mkdtemp(templ))
        return templ;
    return MakeTempDir("quill-tif-e2e");
}

// Takes a copy, so sorting leaves the caller's list in run order. For an even count it returns the
// upper of the two middle values: index 2 of 4.
double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string Seconds(double s)
{
    char text[32];
    snprintf(text, sizeof text, "%.3f", s);
    return text;
}

// One side of the end-to-end table: a memory probe (polled, not timed), then
// the timed runs that the caller interleaves with the other side's.
struct CommandSide {
    bool enabled = false;
    std::vector<std::string> argv;
    std::string output;
    std::string failure;
    std::vector<double> seconds;
    long peakAnon = -1, peakResident = -1;
    bool Failed() const { return !failure.empty(); }
    // A polled run stores only the memory figures and an unpolled one only the time, so the cost
    // of polling never enters the timings. After a failure further calls do nothing, and the first
    // reason is kept.
    void Run(bool pollMemory, unsigned timeLimit)
    {
        if (!enabled || Failed())
            return;
        ChildRun run = RunChild(argv, pollMemory, timeLimit);
        if (!run.ok) {
            failure = run.failure;
        } else if (pollMemory) {
            peakAnon = run.peakAnonKilobytes;
            peakResident = run.peakResidentKilobytes;
        } else {
            seconds.push_back(run.seconds);
        }
    }
    // The output is left in place after the probe, for its size.
    void RemoveOutput() { unlink(output.c_str()); }
    // min_element must not be dereferenced on an empty list. That holds because the table calls
    // this after the repetition loop, ParseOptions refuses fewer than one repetition, and each run
    // either adds a time or sets failure.
    std::string Best() const
    {
        return !enabled ? "-" : Failed() ? failure : Seconds(*std::min_element(seconds.begin(), seconds.end()));
    }
    std::string Mid() const { return !enabled || Failed() ? "-" : Seconds(Median(seconds)); }
};

// quill-tif against tiffcp -c none as child processes on the same files in
// tmpfs: best and median of the interleaved runs, peak RssAnon (polled) and
// ru_maxrss of each side, and the floor of the conversion. Returns false when
// a run failed; *setupFailed when the files could not be made.
bool RunEndToEndTable(const Options &options, const std::vector<const BenchCase *> &cases, Size photo, Size page,
                      unsigned timeLimit, bool *setupFailed, std::string *setupError)
{
    // This table has its own file set, apart from main's, because it needs another strip height
    // and a directory in tmpfs. It removes that set itself before returning, also after a failed
    // setup.
    FileSet files;
    files.useTiffcp = true;
    files.rowsPerStrip = kEndToEndRowsPerStrip;
    files.dir = MakeTmpfsDir();
    auto sizeOf = [&](Source s) { return s == Source::kPage ? page : photo; };
    std::map<std::string, std::string> paths;
    // Each source is handled once with the distinct codings its cases need, so cases that share a
    // file cause one generation. All files exist before the first command is timed.
    for (Source source : {Source::kPhoto8, Source::kPhoto24, Source::kPage}) {
        std::vector<Coding> codings;
        for (const BenchCase *c : cases)
            if (c->source == source && std::find(codings.begin(), codings.end(), c->coding) == codings.end())
                codings.push_back(c->coding);
        if (!codings.empty() && !MakeFiles(&files, source, sizeOf(source), codings, "", &paths)) {
            *setupFailed = true;
            *setupError = files.error;
            break;
        }
    }
    bool anyFailed = false;
    if (!*setupFailed) {
        printf("\nend to end: %s IN OUT.wmf against tiffcp -c none IN OUT.tif, files in %s (%u-row strips),\n"
               "%d interleaved run(s) each, best and median\n",
               options.quillTif.c_str(), files.dir.c_str(), kEndToEndRowsPerStrip, options.reps);
        printf("%-21s %-18s %7s %15s %15s %6s %8s %10s %10s %9s %9s %7s %6s\n", "case", "image", "file MB",
               "ours s best/med", "tiffcp best/med", "ratio", "wmf MB", "ours anon", "tiffcp anon", "ours hwm",
               "tiffcp hwm", "floor s", "floor%");
    }
    // After a failed setup the loop runs over an empty list, so control still reaches the cleanup.
    // The function then returns true, and the caller learns of the problem from *setupFailed
    // alone.
    for (const BenchCase *c : *setupFailed ? std::vector<const BenchCase *>() : cases) {
        const std::string path = paths[std::string(SourceFileName(c->source)) + "-" + CodingFileName(c->coding)];
        CommandSide ours, theirs;
        ours.enabled = options.side != Side::kLibtiff;
        theirs.enabled = options.side != Side::kOurs;
        ours.output = files.dir + "/out.wmf";
        theirs.output = files.dir + "/out.tif";
        ours.argv = {options.quillTif, path, ours.output};
        // sizeof counts the terminating zero, so 1 is taken off to compare just the prefix. The
        // option goes in at position 1, after the command and before the two paths.
        if (strncmp(c->name, kReaderRowPrefix, sizeof kReaderRowPrefix - 1) != 0)
            ours.argv.insert(ours.argv.begin() + 1, "--host-form");
        theirs.argv = {"tiffcp", "-c", "none", path, theirs.output};
        if (options.memory) {
            ours.Run(true, timeLimit);
            theirs.Run(true, timeLimit);
        } else {
            ours.Run(false, timeLimit); // leaves the metafile for its size
        }
        struct stat st;
        // Has to be read before the output is removed. A value of -1 means there is no usable
        // metafile, and then both the size and the floor are shown as a dash.
        const long long metafileBytes =
            ours.enabled && !ours.Failed() && stat(ours.output.c_str(), &st) == 0 ? (long long)st.st_size - 22 : -1;
        ours.RemoveOutput();
        theirs.RemoveOutput();
        // Alternating the sides spreads slow changes, such as the processor warming up, over both.
        // Outputs are unlinked between runs, outside the timed part, so each run creates its file
        // anew instead of truncating an old one.
        for (int r = 0; r < options.reps; r++) {
            ours.Run(false, timeLimit);
            ours.RemoveOutput();
            theirs.Run(false, timeLimit);
            theirs.RemoveOutput();
        }
        anyFailed = anyFailed || ours.Failed() || theirs.Failed();
        std::string ratio = "-", floor = "-", share = "-";
        if (ours.enabled && theirs.enabled && !ours.Failed() && !theirs.Failed()) {
            char text[32];
            // Times are compared here, so theirs is on top: 1.5 s for tiffcp against 1.0 s for
            // ours gives 1.50. The table in main also divides libtiff's time by ours, so above 1
            // has the same meaning in both.
            snprintf(text, sizeof text, "%.2f",
                     *std::min_element(theirs.seconds.begin(), theirs.seconds.end()) /
                         *std::min_element(ours.seconds.begin(), ours.seconds.end()));
            ratio = text;
        }
        if (metafileBytes > 0 && !ours.seconds.empty()) {
            // The floor handles the same input and the same number of output bytes as our run, so
            // the share compares like with like: a floor of 0.2 s against a best of 0.8 s prints
            // 25%.
            double f = FloorSeconds(path, (size_t)metafileBytes, files.dir, options.reps);
            if (f > 0) {
                floor = Seconds(f);
                char text[32];
                snprintf(text, sizeof text, "%.0f%%", 100 * f / *std::min_element(ours.seconds.begin(), ours.seconds.end()));
                share = text;
            }
        }
        printf("%-21s %-18s %7.1f %15s %15s %6s %8s %10s %10s %9s %9s %7s %6s\n", c->name,
               Dimensions(c->source, sizeOf(c->source)).c_str(), FileMegabytes(path),
               (ours.Best() + "/" + ours.Mid()).c_str(), (theirs.Best() + "/" + theirs.Mid()).c_str(), ratio.c_str(),
               metafileBytes >= 0 ? Megabytes(metafileBytes / 1024).c_str() : "-", Megabytes(ours.peakAnon).c_str(),
               Megabytes(theirs.peakAnon).c_str(), Megabytes(ours.peakResident).c_str(), Megabytes(theirs.peakResident).c_str(),
               floor.c_str(), share.c_str());
        // Rows can take minutes, and stdout is buffered in blocks when it goes to a pipe or a
        // file; flushing shows each finished row at once.
        fflush(stdout);
    }
    if (!*setupFailed)
        printf("s: wall seconds of the whole process; ratio: tiffcp best / ours best (at or above 1: ours is as\n"
               "fast); wmf MB: the metafile (the output less its 22-byte header); anon: highest RssAnon polled\n"
               "every 0.5 ms during a separate, untimed run (MB; - when the run was too short to be seen);\n"
               "hwm: highest VmHWM polled in that run, mapped file pages included; floor: reading the input\n"
               "and writing the metafile's bytes to a fresh file from a block in the cache, timed in this\n"
               "process; floor%%: floor / ours best.\n");
    if (options.keep) {
        printf("end-to-end files kept in %s\n", files.dir.c_str());
    } else {
        for (const std::string &p : files.written)
            unlink(p.c_str());
        rmdir(files.dir.c_str());
    }
    return !anyFailed;
}

void Usage(FILE *out)
{
    fprintf(out,
            "usage: quill-tif-bench [--quick] [--case NAME] [--reps N] [--side ours|libtiff|both]\n"
            "                       [--no-memory] [--keep] [--dir DIR] [--fixture-encoders]\n"
            "                       [--quill-tif PATH]\n"
            "  --quick             small images, one repetition (the test run's smoke test)\n"
            "  --case NAME         one case only; 'growth' for the memory-growth table only,\n"
            "                      'e2e' for the end-to-end table only\n"
            "  --reps N            timed repetitions per side (default 5; best is reported)\n"
            "  --side SIDE         time only our import or only libtiff (for profiling)\n"
            "  --no-memory         no peak-memory probes (no child processes)\n"
            "  --keep              keep the generated TIFF files and print where they are\n"
            "  --dir DIR           write the files into DIR (kept) instead of a fresh temp dir\n"
            "  --fixture-encoders  make LZW and PackBits files with our encoders, not tiffcp\n"
            "  --quill-tif PATH    the command the end-to-end table runs (default: this build's)\n"
            "cases:");
    for (const BenchCase &c : kCases)
        fprintf(out, " %s", c.name);
    fprintf(out, " growth e2e");
    for (const BenchCase &c : kEndToEndCases)
        fprintf(out, " %s", c.name);
    fprintf(out, "\n");
}

bool ParseOptions(int argc, char **argv, Options *o)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Captures i by reference and moves it onto the value, so the loop continues after it. It
        // returns false when the option is the last argument, which ends in the usage text and
        // status 2.
        auto value = [&](std::string *out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--quick") {
            o->quick = true;
        } else if (a == "--case") {
            if (!value(&o->onlyCase))
                return false;
        } else if (a == "--reps") {
            // atoi gives 0 for text without a leading number, so this test rejects such input
            // along with 0 and negative counts. The code that takes the best of the runs relies on
            // at least one repetition.
            if (!value(&v) || atoi(v.c_str()) < 1)
                return false;
            o->reps = atoi(v.c_str());
            o->repsGiven = true;
        } else if (a == "--side") {
            if (!value(&v))
                return false;
            if (v == "ours")
                o->side = Side::kOurs;
            else if (v == "libtiff")
                o->side = Side::kLibtiff;
            else if (v == "both")
                o->side = Side::kBoth;
            else
                return false;
        } else if (a == "--no-memory") {
            o->memory = false;
        } else if (a == "--keep") {
            o->keep = true;
        } else if (a == "--dir") {
            if (!value(&o->dir))
                return false;
            // A directory the user named is kept as if --keep had been given, so cleanup neither
            // empties nor removes it.
            o->keep = true;
        } else if (a == "--fixture-encoders") {
            o->fixtureEncoders = true;
        } else if (a == "--quill-tif") {
            if (!value(&o->quillTif))
                return false;
        } else {
            return false;
        }
    }
    // Done after the loop, so that --quick and --reps may come in either order.
    if (o->quick && !o->repsGiven)
        o->reps = 1;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // MeasurePeak starts this program again in this form, so it is handled before the normal
    // options, which do not know --probe. The last argument is the number of the descriptor on
    // which the result is handed back.
    if (argc == 5 && !strcmp(argv[1], "--probe"))
        return RunProbe(argv[2], argv[3], atoi(argv[4]));
    Options options;
    if (argc == 2 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help"))) {
        Usage(stdout);
        return 0;
    }
    if (!ParseOptions(argc, argv, &options)) {
        Usage(stderr);
        return 2;
    }
    std::vector<const BenchCase *> cases;
    for (const BenchCase &c : kCases)
        if (options.onlyCase.empty() || options.onlyCase == c.name)
            cases.push_back(&c);
    const bool growth = options.onlyCase.empty() || options.onlyCase == "growth";
    std::vector<const BenchCase *> endToEnd;
    for (const BenchCase &c : kEndToEndCases)
        if (options.onlyCase.empty() || options.onlyCase == "e2e" || options.onlyCase == c.name)
            endToEnd.push_back(&c);
    // growth and e2e match no name in kCases, so an empty case list alone is no error; the name is
    // unknown only when it selects none of the three tables.
    if (cases.empty() && !growth && endToEnd.empty()) {
        fprintf(stderr, "quill-tif-bench: no case named '%s'\n", options.onlyCase.c_str());
        Usage(stderr);
        return 2;
    }

    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    std::string loadError;
    if (!LoadFilter(std::string(), &loadError)) {
        fprintf(stderr, "quill-tif-bench: %s\n", loadError.c_str());
        return 3;
    }

    FileSet files;
    // The lookup is skipped with --fixture-encoders. The result decides how the files are made and
    // also whether the end-to-end table can run.
    files.useTiffcp = !options.fixtureEncoders && system("command -v tiffcp >/dev/null 2>&1") == 0;
    if (options.dir.empty()) {
        files.dir = MakeTempDir("quill-tif-bench");
    } else {
        files.dir = options.dir;
        // The result is not checked, since the directory may well exist already. mkdir makes one
        // level only, so the parent must be there; if the directory cannot be used, writing the
        // first file reports it.
        mkdir(files.dir.c_str(), 0777);
    }

    const Size photo = options.quick ? Size{400, 300} : Size{4000, 3000};
    const Size page = options.quick ? Size{850, 1100} : Size{5100, 6600};
    const unsigned timeLimit = options.quick ? 60 : 300;
    const unsigned memcpyMegabytes = options.quick ? 16 : 64;
    const bool ours = options.side != Side::kLibtiff, theirs = options.side != Side::kOurs;
    auto sizeOf = [&](Source s) { return s == Source::kPage ? page : photo; };

    if (strcmp(QUILL_BENCH_BUILD_TYPE, "Release") != 0)
        printf("note: built as '%s', not Release: the figures are not representative\n", QUILL_BENCH_BUILD_TYPE);
    printf("files in %s, LZW and PackBits written by %s, %d repetition(s), best reported\n", files.dir.c_str(),
           files.useTiffcp ? "tiffcp" : "our fixture encoders", options.reps);
    fflush(stdout);

    // Measured once and taken off every later peak. With --no-memory no probe starts anywhere, so
    // 0 is never used.
    const long baseline = options.memory ? BaselineKilobytes(timeLimit) : 0;
    std::map<std::string, std::string> paths;
    bool setupFailed = false, anyFailed = false;
    for (Source source : {Source::kPhoto8, Source::kPhoto24, Source::kPage}) {
        std::vector<Coding> codings;
        for (const BenchCase *c : cases)
            if (c->source == source && std::find(codings.begin(), codings.end(), c->coding) == codings.end())
                codings.push_back(c->coding);
        if (!codings.empty() && !MakeFiles(&files, source, sizeOf(source), codings, "", &paths)) {
            setupFailed = true;
            break;
        }
    }

    if (!setupFailed && !cases.empty()) {
        printf("\n%-17s %-16s %8s %11s %13s %7s %13s %15s %11s\n", "case", "image", "file MB", "ours MB/s",
               "libtiff MB/s", "ratio", "ours peak MB", "libtiff peak MB", "floor MB/s");
        for (const BenchCase *c : cases) {
            const std::string path =
                paths[std::string(SourceFileName(c->source)) + "-" + CodingFileName(c->coding)];
            const bool scaled = c->scaled;
            // Both lambdas refer to locals of this iteration, so they must not outlive it.
            // ProbeSide and TimeOnce call them before returning and do not store them.
            auto runOurs = [&](std::string *e) { return RunOurImport(path, scaled, e); };
            auto runTheirs = [&](std::string *e) { return RunLibtiffRead(path, e); };
            SideResult a, b;
            a.enabled = ours;
            b.enabled = theirs;
            if (options.memory) {
                if (a.enabled)
                    ProbeSide(&a, {"--probe", scaled ? "ours-scaled" : "ours", path}, runOurs, timeLimit, baseline);
                if (b.enabled)
                    ProbeSide(&b, {"--probe", "libtiff", path}, runTheirs, timeLimit, baseline);
            }
            // Taking turns gives both sides the same conditions, and any probes before it have
            // already marked the sides that must not run here.
            for (int r = 0; r < options.reps; r++) {
                TimeOnce(&a, runOurs);
                TimeOnce(&b, runTheirs);
            }
            anyFailed = anyFailed || a.failed || b.failed;
            const double mb = DecodedMegabytes(c->source, sizeOf(c->source));
            std::string floor = "-";
            uint64_t metafileBytes = 0;
            std::string ignored;
            // One more import, outside the timings, just to learn how many bytes the metafile has.
            // It is limited to runs of both sides so that a profile of one side holds no extra
            // work.
            if (a.enabled && !a.failed && options.side == Side::kBoth &&
                RunOurImport(path, scaled, &ignored, &metafileBytes) == 0) {
                const double f = FloorSeconds(path, (size_t)metafileBytes, std::string(), options.reps);
                char text[32];
                // With f at 0 the division gives infinity, and the next line then drops the text
                // for a dash. Otherwise 36 MB in 0.02 s prints as 1800.
                snprintf(text, sizeof text, "%.0f", mb / f);
                floor = f > 0 ? text : "-";
            }
            std::string ratio = "-";
            if (a.enabled && b.enabled && !a.failed && !b.failed) {
                char text[32];
                snprintf(text, sizeof text, "%.2f", b.bestSeconds / a.bestSeconds);
                ratio = text;
            }
            std::string name = std::string(c->name) + (scaled ? "*" : "");
            printf("%-17s %-16s %8.2f %11s %13s %7s %13s %15s %11s\n", name.c_str(),
                   Dimensions(c->source, sizeOf(c->source)).c_str(), FileMegabytes(path), Rate(a, mb).c_str(),
                   Rate(b, mb).c_str(), ratio.c_str(), Megabytes(a.peakKilobytes).c_str(),
                   Megabytes(b.peakKilobytes).c_str(), floor.c_str());
            fflush(stdout);
        }
        // Left out when timing one side only, so that a profile shows the import alone.
        if (options.side == Side::kBoth)
            printf("%-17s %-16s %8s %11.0f   (memcpy of a %u MB buffer: the ceiling)\n", "memcpy", "", "",
                   MemcpyMegabytesPerSecond((size_t)memcpyMegabytes << 20, options.quick ? 3 : 5),
                   memcpyMegabytes);
        printf("MB/s: MB (10^6 bytes) of decoded pixels (width x length x bits per pixel / 8) per second of a\n"
               "whole import or read; ratio: ours / libtiff (above 1: ours is faster); peak: resident memory\n"
               "above the process baseline. * scaled: 300 dpi to a 96 dpi, 32-bit device (libtiff: plain read).\n"
               "floor: the same MB per second of reading the file once and copying the metafile's bytes into\n"
               "warm memory, the least an import does that hands over a metafile holding every pixel.\n");
    }

    // This table consists of probes alone, so --no-memory leaves nothing to show and it is
    // skipped, even with --case growth.
    if (!setupFailed && growth && options.memory) {
        // The side doubles at each step, so the pixel count grows fourfold: 8-bit images of 1, 4
        // and 16 MB. A peak that stays level across the rows does not depend on the image size.
        const std::vector<uint32_t> sides =
            options.quick ? std::vector<uint32_t>{100, 200, 400} : std::vector<uint32_t>{1000, 2000, 4000};
        printf("\npeak memory by image size (MB above the process baseline)\n");
        printf("%-17s %-16s %11s %13s %15s\n", "case", "image", "decoded MB", "ours peak MB", "libtiff peak MB");
        for (const BenchCase &c : kGrowthCases) {
            for (uint32_t n : sides) {
                const Size size{n, n};
                const std::string tag = "-" + std::to_string(n);
                // A new map for each size, because the keys name only source and coding and the
                // entries of different sizes would replace each other.
                std::map<std::string, std::string> growthPaths;
                if (!MakeFiles(&files, c.source, size, {c.coding}, tag, &growthPaths)) {
                    // This leaves only the loop over sizes; the test of setupFailed after it
                    // leaves the loop over cases as well.
                    setupFailed = true;
                    break;
                }
                const std::string path =
                    growthPaths[std::string(SourceFileName(c.source)) + "-" + CodingFileName(c.coding)];
                SideResult a, b;
                a.enabled = ours;
                b.enabled = theirs;
                if (a.enabled)
                    ProbeSide(&a, {"--probe", "ours", path},
                              [&](std::string *e) { return RunOurImport(path, false, e); }, timeLimit, baseline);
                if (b.enabled)
                    ProbeSide(&b, {"--probe", "libtiff", path},
                              [&](std::string *e) { return RunLibtiffRead(path, e); }, timeLimit, baseline);
                anyFailed = anyFailed || a.failed || b.failed;
                printf("%-17s %-16s %11.1f %13s %15s\n", c.name, Dimensions(c.source, size).c_str(),
                       DecodedMegabytes(c.source, size),
                       a.failed ? a.failure.c_str() : Megabytes(a.peakKilobytes).c_str(),
                       b.failed ? b.failure.c_str() : Megabytes(b.peakKilobytes).c_str());
                fflush(stdout);
            }
            if (setupFailed)
                break;
        }
    }

    // Left out without tiffcp: the table compares against it and makes its files with it.
    if (!setupFailed && !endToEnd.empty() && !files.useTiffcp)
        printf("\nend-to-end table left out: it needs tiffcp (libtiff-tools)\n");
    else if (!setupFailed && !endToEnd.empty()) {
        // Twice the width and height of the main table, so four times the pixels: the 24-bit
        // photograph grows from 36 to 144 MB, which makes the start-up of a process a smaller part
        // of its time.
        const Size bigPhoto = options.quick ? Size{800, 600} : Size{8000, 6000};
        const Size bigPage = options.quick ? Size{1020, 1320} : Size{10200, 13200};
        // A setup error is written into this file set's error, so the report below covers it
        // together with those of the earlier tables.
        if (!RunEndToEndTable(options, endToEnd, bigPhoto, bigPage, timeLimit, &setupFailed, &files.error))
            anyFailed = true;
    }

    if (setupFailed)
        fprintf(stderr, "quill-tif-bench: %s\n", files.error.c_str());
    if (options.keep) {
        printf("\nfiles kept in %s\n", files.dir.c_str());
    } else {
        // Reached after a failed setup too, so the files made before the failure are also removed.
        // The exit status is settled afterwards, and a failed setup takes precedence over a failed
        // import.
        for (const std::string &p : files.written)
            unlink(p.c_str());
        rmdir(files.dir.c_str());
    }
    if (setupFailed)
        return 3;
    return anyFailed ? 1 : 0;
}
