// quill-tif: imports one TIFF file through the filter, as a host application
// would, and saves the metafile as a placeable WMF (optionally also a PNG of
// what it draws); with --out-dir, many files at once (host/batch.cpp). Outputs
// go through fresh temporary files and are put in place together, so a failure
// leaves no new file behind and every existing one as it was. Exit status:
// 0 success, 1 failure, 2 usage, 130 interrupted.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/result_codes.h"
#include "host/batch.h"
#include "host/command_line.h"
#include "host/console.h"
#include "host/conversion.h"
#include "host/filter_loader.h"
#include "host/interrupt.h"
#include "host/output_files.h"
#include "host/png_writer.h"

#ifndef QUILL_VERSION
// Turns the command line into either one conversion or a batch, and the outcome into messages and
// an exit status. QuillTifMain gathers the options in a CommandLine and checks how they combine
// only after the whole line is read, since options may come in any order. The batch form then goes
// through RunBatchForm to RunBatch, the other through ConvertFile to ConvertTiffFile. Both load
// the filter before converting, so that the module named by --filter is in place when the first
// import looks for one. Usage problems are found before that load.
#define QUILL_VERSION "unknown"
#endif

namespace {

enum { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

const char kUsage[] =
    "usage: quill-tif INPUT.tif OUTPUT.wmf [options]\n"
    "       quill-tif [options] --out-dir DIR FILE...\n"
    "Imports one TIFF file through the filter and writes the metafile as a placeable WMF;\n"
    "with --out-dir, imports every FILE, IN/NAME.tif becoming DIR/NAME.wmf, and prints a summary.\n"
    "  --scale              scale the image to the reference device\n"
    "  --zoom NUM/DEN       zoom factor of a scaled import, each 0..65535 (default 1/1)\n"
    "  --window             give the metafile a window origin and extent\n"
    "  --device-dpi X[,Y]   reference device resolution (default 96; native build)\n"
    "  --device-bits N      reference device depth: 1, 4, 8, 16, 24 or 32 (default 32; native build)\n"
    "  --filter FILE        the filter module to load (Windows build; default quill_tif.flt\n"
    "                       beside the program)\n"
    "  --png FILE           also render the metafile to a PNG picture (native build);\n"
    "                       with --out-dir, --png takes no FILE and writes DIR/NAME.png\n"
    "  --out-dir DIR        import every FILE into the folder DIR (made when missing); two\n"
    "                       inputs of the same NAME are refused before any work starts\n"
    "  --jobs N             with --out-dir: import N files at once (default: one per processor)\n"
    "  --quiet              with --out-dir: no progress line on a terminal\n"
    "  -h, --help           show this text\n"
    "  --version            show the version\n"
    "OUTPUT.wmf - writes the metafile to standard output; an output is never the input.\n"
    "Exit status: 0 success (every file converted), 1 import or output failure, 2 bad usage,\n"
    "130 interrupted.\n"
    "Example: quill-tif --scale --png --out-dir converted scans/*.tif\n";

// Hands back the usage status so that a caller can print the problem and leave in one return
// statement.
int Usage(const std::string &problem)
{
    PrintText(stderr, "quill-tif: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
}

// A whole decimal number in 0..max.
bool ParseNumber(const std::string &text, uint32_t max, uint32_t *out)
{
    // Ten digits are enough for the largest uint32_t, 4294967295, and ten nines still fit the
    // 64-bit sum, so the loop cannot overflow. Leading zeros count as digits: eleven characters
    // are refused even when the value is small.
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (uint64_t)(c - '0');
    }
    // Compared while still 64 bits wide; narrowed first, 4294967297 would pass as 1. *out is
    // written only on success.
    if (v > max)
        return false;
    *out = (uint32_t)v;
    return true;
}

// Two numbers separated by sep; the second may be left out when optional.
bool ParsePair(const std::string &text, char sep, bool secondOptional, uint32_t max, uint32_t *a, uint32_t *b)
{
    // Splits at the first separator. With ',' and an optional second number, "300" gives 300 and
    // 300, and "300,150" gives 300 and 150. "300," fails because the empty half is no number, and
    // "1/2/3" fails because "2/3" contains a non-digit.
    size_t at = text.find(sep);
    if (at == std::string::npos) {
        if (!secondOptional || !ParseNumber(text, max, a))
            return false;
        *b = *a;
        return true;
    }
    return ParseNumber(text.substr(0, at), max, a) && ParseNumber(text.substr(at + 1), max, b);
}

struct CommandLine {
    Conversion conversion;
    std::string filterModule;
    // Remembers that a device option was given at all; the values cannot tell, as --device-dpi 96
    // equals the default.
    bool deviceOption = false;
    // The batch form: --out-dir and what only it takes.
    bool batchForm = false, pngFlag = false, jobsOption = false, quiet = false;
    std::string outDir;
    // Stays 0 when --jobs is not given. The parser refuses an explicit 0, so the two cases cannot
    // be confused.
    unsigned jobs = 0;
};

const uint32_t kMaxJobs = 1024;

// The one-file form: the conversion's outcome on stdout, or what went wrong
// on stderr. Returns the exit status.
int ConvertFile(const Conversion &c)
{
    ConversionResult r = ConvertTiffFile(c);
    const ImportOutcome &o = r.outcome;
    // The filter's code is reported only when the host side had no error of its own. A host
    // failure can leave code at its initial value or at TIF_OK, so hostError has to be tested as
    // well before anything counts as success.
    if (o.hostError.empty() && o.code != TIF_OK) {
        const char *name = ResultCodeName(o.code);
        const char *reason = ResultCodeReason(o.code);
        PrintText(stderr, "quill-tif: %s: %s (%u): %s\n", c.input.c_str(), name ? name : "unknown result code",
                (unsigned)o.code, reason ? reason : "the filter returned a value that is not a result code");
        return kExitFailure;
    }
    if (!o.hostError.empty()) {
        PrintText(stderr, "quill-tif: %s: %s\n", c.input.c_str(), o.hostError.c_str());
        return kExitFailure;
    }
    // Only a warning: it does not change the exit status, and it comes before the failure test so
    // that it is shown even when the output then fails.
    if (r.plainMetafile)
        PrintText(stderr,
                "quill-tif: %s: bounds %d %d %d %d or unitsPerInch %u do not fit a placeable header; "
                "writing the plain metafile\n",
                c.output.c_str(), o.bounds[0], o.bounds[1], o.bounds[2], o.bounds[3], o.unitsPerInch);
    // The import itself went well by this point, so this message carries no input name and relies
    // on the failure text alone.
    if (!r.failure.empty()) {
        PrintText(stderr, "quill-tif: %s\n", r.failure.c_str());
        return kExitFailure;
    }
    // With an output on standard output, the status line goes to standard error.
    PrintText(c.output == "-" || c.png == "-" ? stderr : stdout, "%s: bounds %d %d %d %d, unitsPerInch %u\n",
              c.output.c_str(), o.bounds[0], o.bounds[1], o.bounds[2], o.bounds[3], o.unitsPerInch);
    // An empty note means there is nothing to tell. Either way the conversion has succeeded and
    // the status stays 0.
    if (o.unscaled == 1) {
        std::string note = UnequalResolutionNote(c.input, HostLoadsFilterModule());
        if (!note.empty())
            PrintText(stderr, "quill-tif: %s: note: %s\n", c.input.c_str(), note.c_str());
    }
    return kExitOk;
}

int RunBatchForm(const CommandLine &cl, const std::vector<std::string> &inputs)
{
    BatchRequest request;
    request.inputs = inputs;
    request.outDir = cl.outDir;
    request.options = cl.conversion.options;
    request.png = cl.pngFlag;
    request.jobs = cl.jobs;
    request.quiet = cl.quiet;
    // Checked before the filter is loaded, so a badly formed request ends with the usage text and
    // no work done.
    std::string problem = BatchUsageProblem(request);
    if (!problem.empty())
        return Usage(problem);
    std::string error;
    // Loaded here because ImportTiffFileToMetafile, finding no filter, would load the default
    // module and pass over the one named by --filter.
    if (!LoadFilter(cl.filterModule, &error)) {
        PrintText(stderr, "quill-tif: %s\n", error.c_str());
        return kExitFailure;
    }
    return RunBatch(request);
}

} // namespace

int QuillTifMain(int argc, char **argv)
{
    CommandLine cl;
    std::vector<std::string> positional;
    const bool moduleHost = HostLoadsFilterModule();
    // In the batch form --png is a switch, so the form is known before parsing.
    for (int i = 1; i < argc; ++i)
        cl.batchForm = cl.batchForm || strcmp(argv[i], "--out-dir") == 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument whatever it looks like, so "--png -" yields "-". Moving i keeps
        // the loop from reading the value again as an option; at the end of the line it returns
        // false and changes nothing.
        auto value = [&](std::string *out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        // Answered as soon as it is reached: a mistake further along the line goes unreported,
        // while one before it has already ended the run.
        if (arg == "-h" || arg == "--help") {
            PrintText(stdout, "%s", kUsage);
            return kExitOk;
        } else if (arg == "--version") {
            PrintText(stdout, "quill-tif %s\n", QUILL_VERSION);
            return kExitOk;
        } else if (arg == "--scale") {
            cl.conversion.options.scale = true;
        } else if (arg == "--window") {
            cl.conversion.options.window = true;
        } else if (arg == "--zoom") {
            uint32_t num = 0, den = 0;
            // The denominator is required here, so "--zoom 2" is refused while "1/2" gives 1 and
            // 2. The limit of 0xFFFF is what lets both casts below keep the value; zeros pass
            // through to the filter.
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
        } else if (arg == "--png" && cl.batchForm) {
            // Takes no value in this form, so the argument after it remains an input file.
            cl.pngFlag = true;
        } else if (arg == "--png") {
            if (!value(&cl.conversion.png) || cl.conversion.png.empty())
                return Usage("--png wants a file name");
        } else if (arg == "--out-dir") {
            if (!value(&cl.outDir) || cl.outDir.empty())
                return Usage("--out-dir wants a folder");
        } else if (arg == "--jobs") {
            uint32_t jobs = 0;
            // ParseNumber has only an upper limit, so 0 needs its own test.
            if (!value(&v) || !ParseNumber(v, kMaxJobs, &jobs) || jobs == 0)
                return Usage("--jobs wants a number of files, 1.." + std::to_string(kMaxJobs));
            cl.jobs = jobs;
            cl.jobsOption = true;
        } else if (arg == "--quiet") {
            cl.quiet = true;
        } else if (arg == "--filter") {
            if (!value(&cl.filterModule) || cl.filterModule.empty())
                return Usage("--filter wants a file name");
            if (!moduleHost)
                return Usage("--filter is for the Windows build; this build has the filter linked in");
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is let through as an operand, since it names standard output. A file
            // whose name starts with a dash can be given as ./-name.
            return Usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    // Expanded before the count below, which therefore applies to the resulting names and not to
    // the arguments as typed.
    positional = ExpandFileOperands(positional);
    // When both were given, only --jobs is named in the message.
    if (!cl.batchForm && (cl.jobsOption || cl.quiet))
        return Usage(std::string(cl.jobsOption ? "--jobs" : "--quiet") + " is for the --out-dir form");
    if (!cl.batchForm && positional.size() != 2)
        return Usage("expected INPUT.tif and OUTPUT.wmf");
    if (cl.deviceOption && moduleHost)
        return Usage("--device-dpi and --device-bits describe the native build's reference device; "
                     "this build uses the screen");
    // Ends with the usage status but without the usage text, as the command line itself is well
    // formed.
    if ((!cl.conversion.png.empty() || cl.pngFlag) && !PngWriterAvailable()) {
        PrintText(stderr, "quill-tif: --png: PNG output is not available in this build\n");
        return kExitUsage;
    }
    // Everything below belongs to the one-file form and relies on positional holding exactly two
    // names.
    if (cl.batchForm)
        return RunBatchForm(cl, positional);
    cl.conversion.input = positional[0];
    cl.conversion.output = positional[1];
    std::vector<std::string> outputs = {cl.conversion.output};
    if (!cl.conversion.png.empty())
        outputs.push_back(cl.conversion.png);
    // The PNG, when asked for, is checked together with the metafile, so a clash of names is
    // refused before the filter is loaded or any output begun.
    std::string problem = OutputNamingProblem({cl.conversion.input}, outputs);
    if (!problem.empty())
        return Usage(problem);
    // Switched on before the load and the conversion, so that both run with it in force.
    CatchInterrupts(true);
    std::string error;
    if (!LoadFilter(cl.filterModule, &error)) {
        PrintText(stderr, "quill-tif: %s\n", error.c_str());
        return kExitFailure;
    }
    return ConvertFile(cl.conversion);
}
