// quill-tif: imports one TIFF file through the filter, as a host application
// would, and saves the metafile as a placeable WMF (optionally also a PNG of
// what it draws). Outputs go through fresh temporary files and are put in
// place together, so a failure leaves no new file behind and every existing
// one as it was. Exit status: 0 success, 1 failure, 2 usage.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/result_codes.h"
#include "host/filter_loader.h"
#include "host/import_file.h"
#include "host/output_files.h"
#include "host/png_writer.h"
#include "host/tiff_resolution.h"
#include "host/wmf_player.h"

#ifndef QUILL_VERSION
#define QUILL_VERSION "unknown"
#endif

namespace {

enum { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };
const uint32_t kMaxPngSide = 16384;

const char kUsage[] =
    "usage: quill-tif INPUT.tif OUTPUT.wmf [options]\n"
    "Imports one TIFF file through the filter and writes the metafile as a placeable WMF.\n"
    "  --scale              scale the image to the reference device\n"
    "  --zoom NUM/DEN       zoom factor of a scaled import, each 0..65535 (default 1/1)\n"
    "  --window             give the metafile a window origin and extent\n"
    "  --device-dpi X[,Y]   reference device resolution (default 96; native build)\n"
    "  --device-bits N      reference device depth: 1, 4, 8, 16, 24 or 32 (default 32; native build)\n"
    "  --filter FILE        the filter module to load (Windows build; default quill_tif.flt\n"
    "                       beside the program)\n"
    "  --png FILE           also render the metafile to a PNG picture (native build)\n"
    "  -h, --help           show this text\n"
    "  --version            show the version\n"
    "Exit status: 0 success, 1 import or output failure, 2 bad usage.\n";

int Usage(const std::string &problem)
{
    fprintf(stderr, "quill-tif: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
}

// A whole decimal number in 0..max.
bool ParseNumber(const std::string &text, uint32_t max, uint32_t *out)
{
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (uint64_t)(c - '0');
    }
    if (v > max)
        return false;
    *out = (uint32_t)v;
    return true;
}

// Two numbers separated by sep; the second may be left out when optional.
bool ParsePair(const std::string &text, char sep, bool secondOptional, uint32_t max, uint32_t *a, uint32_t *b)
{
    size_t at = text.find(sep);
    if (at == std::string::npos) {
        if (!secondOptional || !ParseNumber(text, max, a))
            return false;
        *b = *a;
        return true;
    }
    return ParseNumber(text.substr(0, at), max, a) && ParseNumber(text.substr(at + 1), max, b);
}

// One file to convert and the outputs to make of it.
struct Conversion {
    std::string input, output, png;
    ImportOptions options;
};

struct CommandLine {
    Conversion conversion;
    std::string filterModule;
    bool deviceOption = false;
};

// Unscaled, the filter draws one metafile unit per pixel whatever the file's
// resolution, so pixels that are not square (a fax page at 204 x 98 dpi) come
// out stretched; says so, with the options that keep the proportions.
void NoteUnequalResolution(const std::string &input, bool moduleHost)
{
    uint32_t xDpi = 0, yDpi = 0;
    if (!ReadTiffResolution(input, &xDpi, &yDpi) || xDpi == yDpi || xDpi < 2 || yDpi < 2)
        return;
    std::string keep = moduleHost ? "--scale" : "--scale --device-dpi " + std::to_string(xDpi);
    fprintf(stderr,
            "quill-tif: %s: note: the image has %u x %u dpi, but unscaled it is drawn one unit per pixel, "
            "so it comes out at %u%% of its proper height; %s keeps its proportions\n",
            input.c_str(), xDpi, yDpi, (unsigned)((uint64_t)yDpi * 100 / xDpi), keep.c_str());
}

// One conversion: import, render, and every output put in place together or
// none (an existing file is left as it was). Returns the exit status.
int ConvertFile(const Conversion &c)
{
    ImportOutcome outcome = ImportTiffFile(c.input, c.options);
    if (outcome.hostError.empty() && outcome.code != TIF_OK) {
        const char *name = ResultCodeName(outcome.code);
        const char *reason = ResultCodeReason(outcome.code);
        fprintf(stderr, "quill-tif: %s: %s (%u): %s\n", c.input.c_str(), name ? name : "unknown result code",
                (unsigned)outcome.code, reason ? reason : "the filter returned a value that is not a result code");
        return kExitFailure;
    }
    if (!outcome.hostError.empty()) {
        fprintf(stderr, "quill-tif: %s: %s\n", c.input.c_str(), outcome.hostError.c_str());
        return kExitFailure;
    }

    std::vector<OutputFile> outputs(1);
    outputs[0].path = c.output;
    if (!MakePlaceableWmf(outcome.metafile, outcome.bounds, outcome.unitsPerInch, &outputs[0].bytes))
        fprintf(stderr,
                "quill-tif: %s: bounds %d %d %d %d or unitsPerInch %u do not fit a placeable header; "
                "writing the plain metafile\n",
                c.output.c_str(), outcome.bounds[0], outcome.bounds[1], outcome.bounds[2], outcome.bounds[3],
                outcome.unitsPerInch);

    if (!c.png.empty()) {
        int64_t w = (int64_t)outcome.bounds[2] - outcome.bounds[0];
        int64_t h = (int64_t)outcome.bounds[3] - outcome.bounds[1];
        if (w <= 0 || h <= 0) {
            fprintf(stderr, "quill-tif: %s: the bounds %lld x %lld are empty, there is nothing to render\n",
                    c.png.c_str(), (long long)w, (long long)h);
            return kExitFailure;
        }
        if (w > kMaxPngSide || h > kMaxPngSide) {
            fprintf(stderr, "quill-tif: %s: not rendered: the bounds %lld x %lld exceed %u x %u pixels\n",
                    c.png.c_str(), (long long)w, (long long)h, kMaxPngSide, kMaxPngSide);
            return kExitFailure;
        }
        Raster raster;
        std::string error;
        outputs.emplace_back();
        outputs.back().path = c.png;
        if (!PlayMetafile(outcome.metafile.data(), outcome.metafile.size(), (uint32_t)w, (uint32_t)h, &raster,
                          &error) ||
            !EncodePng(raster, &outputs.back().bytes, &error)) {
            fprintf(stderr, "quill-tif: %s: the metafile cannot be rendered: %s\n", c.png.c_str(), error.c_str());
            return kExitFailure;
        }
    }

    std::string error;
    if (!WriteOutputFiles(outputs, &error)) {
        fprintf(stderr, "quill-tif: %s\n", error.c_str());
        return kExitFailure;
    }
    printf("%s: bounds %d %d %d %d, unitsPerInch %u\n", c.output.c_str(), outcome.bounds[0], outcome.bounds[1],
           outcome.bounds[2], outcome.bounds[3], outcome.unitsPerInch);
    if (outcome.unscaled == 1)
        NoteUnequalResolution(c.input, HostLoadsFilterModule());
    return kExitOk;
}

} // namespace

int main(int argc, char **argv)
{
    CommandLine cl;
    std::vector<std::string> positional;
    const bool moduleHost = HostLoadsFilterModule();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string *out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "-h" || arg == "--help") {
            fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == "--version") {
            printf("quill-tif %s\n", QUILL_VERSION);
            return kExitOk;
        } else if (arg == "--scale") {
            cl.conversion.options.scale = true;
        } else if (arg == "--window") {
            cl.conversion.options.window = true;
        } else if (arg == "--zoom") {
            uint32_t num = 0, den = 0;
            if (!value(&v) || !ParsePair(v, '/', false, 0xFFFF, &num, &den))
                return Usage("--zoom wants NUM/DEN, each 0..65535");
            cl.conversion.options.zoomNum = (uint16_t)num;
            cl.conversion.options.zoomDen = (uint16_t)den;
        } else if (arg == "--device-dpi") {
            uint32_t x = 0, y = 0;
            if (!value(&v) || !ParsePair(v, ',', true, 0xFFFF, &x, &y))
                return Usage("--device-dpi wants X or X,Y, each 0..65535");
            cl.conversion.options.deviceDpiX = (int)x;
            cl.conversion.options.deviceDpiY = (int)y;
            cl.deviceOption = true;
        } else if (arg == "--device-bits") {
            uint32_t bits = 0;
            if (!value(&v) || !ParseNumber(v, 32, &bits) ||
                (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
                return Usage("--device-bits wants 1, 4, 8, 16, 24 or 32");
            cl.conversion.options.deviceBits = (int)bits;
            cl.deviceOption = true;
        } else if (arg == "--png") {
            if (!value(&cl.conversion.png) || cl.conversion.png.empty())
                return Usage("--png wants a file name");
        } else if (arg == "--filter") {
            if (!value(&cl.filterModule) || cl.filterModule.empty())
                return Usage("--filter wants a file name");
            if (!moduleHost)
                return Usage("--filter is for the Windows build; this build has the filter linked in");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        return Usage("expected INPUT.tif and OUTPUT.wmf");
    if (cl.deviceOption && moduleHost)
        return Usage("--device-dpi and --device-bits describe the native build's reference device; "
                     "this build uses the screen");
    if (!cl.conversion.png.empty() && !PngWriterAvailable()) {
        fprintf(stderr, "quill-tif: --png: PNG output is not available in this build\n");
        return kExitUsage;
    }
    cl.conversion.input = positional[0];
    cl.conversion.output = positional[1];
    std::string error;
    if (!LoadFilter(cl.filterModule, &error)) {
        fprintf(stderr, "quill-tif: %s\n", error.c_str());
        return kExitFailure;
    }
    return ConvertFile(cl.conversion);
}
