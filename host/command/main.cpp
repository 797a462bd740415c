// quill-tif: imports one TIFF file through the filter, as a host application
// would, and saves the metafile as a placeable WMF (optionally also a PNG of
// what it draws); with --out-dir, many files at once (host/batch.cpp). Outputs
// go through fresh temporary files and are put in place together, so a failure
// leaves no new file behind and every existing one as it was. Exit status:
// 0 success, 1 failure, 2 usage, 130 interrupted. Options follow the GNU conventions: --opt=value
// or --opt value, and -- ends the options.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/result_codes.h"
#include "host/batch/batch.h"
#include "host/batch/batch_inputs.h"
#include "host/command/command_line.h"
#include "host/system/console.h"
#include "host/convert/conversion.h"
#include "host/system/file_system.h"
#include "host/import/filter_loader.h"
#include "host/command/info.h"
#include "host/outputs/interrupt.h"
#include "host/outputs/output_files.h"
#include "host/preview/png_writer.h"

#ifndef QUILL_VERSION
#define QUILL_VERSION "unknown"
#endif

namespace {

enum { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// Which builds take an option: the native one (filter linked in, a described
// reference device, PNG output) and the Windows one (a loaded module, the
// screen as the reference device).
enum { kNative = 1, kWindows = 2, kBoth = kNative | kWindows };

struct OptionSpec {
    const char *name;  // "--zoom"
    const char *value; // what it takes ("NUM/DEN"), null for a switch
    unsigned builds;
    const char *help;  // lines of --help, each ending in '\n'; continuation lines start with spaces
};

// Every option, in the order --help lists them. --png takes a FILE in the
// one-file form only; with --out-dir it is a switch.
const OptionSpec kOptions[] = {
    {"--scale", nullptr, kBoth, "scale the image to the reference device\n"},
    {"--zoom", "NUM/DEN", kBoth,
     "zoom of a scaled import (needs --scale), NUM and DEN\n"
     "  each 1..65535 (default 1/1)\n"},
    {"--window", nullptr, kBoth, "give the metafile a window origin and extent\n"},
    {"--strict", nullptr, kBoth,
     "import exactly as a host that does not ask for the\n"
     "  extended reading: the baseline subset of TIFF only;\n"
     "  implies --host-form\n"},
    {"--host-form", nullptr, kBoth,
     "write the metafile exactly as the filter gives it to\n"
     "  a host, not in the form other programs draw right\n"},
    {"--page", "N", kBoth, "import the Nth image of the file (default 1: the\n  first); not with --strict\n"},
    {"--device-dpi", "X[,Y]", kNative,
     "reference device resolution (needs --scale), each\n"
     "  1..65535 (default 96)\n"},
    {"--device-bits", "N", kNative, "reference device depth: 1, 4, 8, 16, 24 or 32\n  (default 32)\n"},
    {"--filter", "FILE", kWindows, "the filter module (default quill_tif.flt beside\n  the program)\n"},
    {"--png", "FILE", kBoth,
     "also render the metafile to a PNG picture; with\n"
     "  --out-dir, --png takes no FILE and writes DIR/NAME.png\n"},
    {"--out-dir", "DIR", kBoth,
     "import every FILE into the folder DIR (made when\n"
     "  missing); a FILE that is a folder stands for its .tif\n"
     "  and .tiff files, by name; two inputs of one NAME in\n"
     "  one output folder are refused before any work\n"},
    {"--recursive", nullptr, kBoth, "with --out-dir: folders' subfolders too, mirrored\n  under DIR\n"},
    {"--skip-existing", nullptr, kBoth, "with --out-dir: pass over a FILE whose outputs exist\n"},
    {"--report", "FILE", kBoth,
     "with --out-dir: a tab-separated line per input in\n"
     "  FILE (-: standard output, the summary on standard\n"
     "  error)\n"},
    {"--jobs", "N", kBoth, "with --out-dir: import N files at once (default: one\n  per processor)\n"},
    {"--quiet", nullptr, kBoth, "with --out-dir: no progress line on a terminal\n"},
    {"--info", nullptr, kBoth, "describe each FILE and what importing it gives;\n  writes nothing\n"},
    {"--help", nullptr, kBoth, "show this text\n"},
    {"--version", nullptr, kBoth, "show the version, the copyright and the licence\n"},
};

// Whether this build takes the option; PNG output needs the PNG writer, which
// the Windows build lacks.
bool Available(const OptionSpec &o)
{
    if (strcmp(o.name, "--png") == 0 && !PngWriterAvailable())
        return false;
    return (o.builds & (HostLoadsFilterModule() ? kWindows : kNative)) != 0;
}

const OptionSpec *FindOption(const std::string &name)
{
    for (const OptionSpec &o : kOptions)
        if (name == o.name)
            return &o;
    return nullptr;
}

// --help of this build: exactly the options it takes.
std::string HelpText()
{
    std::string text = "usage: quill-tif [options] INPUT.tif OUTPUT.wmf\n"
                       "       quill-tif [options] --out-dir DIR FILE...\n"
                       "       quill-tif [options] --info FILE...\n"
                       "Imports one TIFF file through the filter and writes its metafile as a\n"
                       "placeable WMF; with --out-dir, imports every FILE, IN/NAME.tif becoming\n"
                       "DIR/NAME.wmf, and prints a summary.\n"
                       "A value follows its option as --zoom=1/2 or --zoom 1/2; -- ends the options.\n";
    const size_t column = 23;
    for (const OptionSpec &o : kOptions) {
        if (!Available(o))
            continue;
        std::string head = std::string("  ") + (strcmp(o.name, "--help") == 0 ? "-h, " : "") + o.name;
        if (o.value)
            head += std::string(" ") + o.value;
        head.append(head.size() < column ? column - head.size() : 1, ' ');
        for (const char *line = o.help; *line;) {
            const char *end = strchr(line, '\n');
            text += (line == o.help ? head : std::string(column, ' ')) +
                    std::string(line[0] == ' ' ? line + 2 : line, end) + "\n";
            line = end + 1;
        }
    }
    // cmd and PowerShell leave wildcards to the program (command_line_windows.cpp).
    if (HostLoadsFilterModule())
        text += "The wildcards * and ? in the last part of a FILE are expanded, without\n"
                "regard to case, leaving out hidden and system files.\n";
    text += "OUTPUT.wmf - writes the metafile to standard output. An output is never\n"
            "the input, however named.\n"
            "Exit status: 0 success (every file converted or skipped), 1 import or\n"
            "output failure, 2 bad usage, 130 interrupted.\n"
            "Example: quill-tif --scale --out-dir converted --report report.tsv scans\n";
    return text;
}

int Usage(const std::string &problem)
{
    PrintText(stderr, "quill-tif: %s\nTry 'quill-tif --help' for more information.\n", problem.c_str());
    return kExitUsage;
}

// A whole decimal number in min..max.
bool ParseNumber(const std::string &text, uint32_t min, uint32_t max, uint32_t *out)
{
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (uint64_t)(c - '0');
    }
    if (v < min || v > max)
        return false;
    *out = (uint32_t)v;
    return true;
}

// Two numbers separated by sep; the second may be left out when optional.
bool ParsePair(const std::string &text, char sep, bool secondOptional, uint32_t min, uint32_t max, uint32_t *a,
               uint32_t *b)
{
    size_t at = text.find(sep);
    if (at == std::string::npos) {
        if (!secondOptional || !ParseNumber(text, min, max, a))
            return false;
        *b = *a;
        return true;
    }
    return ParseNumber(text.substr(0, at), min, max, a) && ParseNumber(text.substr(at + 1), min, max, b);
}

struct CommandLine {
    Conversion conversion;
    std::string filterModule;
    bool zoomOption = false, deviceDpiOption = false, pageOption = false;
    // The batch form: --out-dir and what only it takes.
    bool batchForm = false, pngFlag = false, recursive = false, skipExisting = false, quiet = false;
    std::string outDir, report, batchOnly; // batchOnly: the first option given that needs --out-dir
    bool info = false;                     // --info FILE...
    unsigned jobs = 0;
    std::vector<std::string> operands;
};

const uint32_t kMaxJobs = 1024;

// The one-file form: the conversion's outcome on stdout, or what went wrong
// on stderr. Returns the exit status.
int ConvertFile(const Conversion &c)
{
    ConversionResult r = ConvertTiffFile(c);
    const ImportOutcome &o = r.outcome;
    if (o.hostError.empty() && o.code != TIF_OK) {
        PrintText(stderr, "quill-tif: %s: %s\n", c.input.c_str(), RefusalWords(o.code, r.cause).c_str());
        return kExitFailure;
    }
    if (!o.hostError.empty()) {
        PrintText(stderr, "quill-tif: %s: %s\n", c.input.c_str(), o.hostError.c_str());
        return kExitFailure;
    }
    if (r.plainMetafile)
        PrintText(stderr,
                "quill-tif: %s: bounds %d %d %d %d or unitsPerInch %u do not fit a placeable header; "
                "writing the plain metafile\n",
                c.output.c_str(), o.bounds[0], o.bounds[1], o.bounds[2], o.bounds[3], o.unitsPerInch);
    if (!r.failure.empty()) {
        PrintText(stderr, "quill-tif: %s\n", r.failure.c_str());
        return kExitFailure;
    }
    // With an output on standard output, the status line goes to standard error.
    PrintText(c.output == "-" || c.png == "-" ? stderr : stdout, "%s: bounds %d %d %d %d, unitsPerInch %u\n",
              c.output.c_str(), o.bounds[0], o.bounds[1], o.bounds[2], o.bounds[3], o.unitsPerInch);
    if (!r.imagesNote.empty())
        PrintText(stderr, "quill-tif: %s: note: %s\n", c.input.c_str(), r.imagesNote.c_str());
    if (o.unscaled == 1) {
        std::string note = UnequalResolutionNote(r.reading, HostLoadsFilterModule());
        if (!note.empty())
            PrintText(stderr, "quill-tif: %s: note: %s\n", c.input.c_str(), note.c_str());
    }
    return kExitOk;
}

int RunBatchForm(const CommandLine &cl)
{
    BatchRequest request;
    request.outDir = cl.outDir;
    request.options = cl.conversion.options;
    request.hostForm = cl.conversion.hostForm;
    request.png = cl.pngFlag;
    request.jobs = cl.jobs;
    request.quiet = cl.quiet;
    request.skipExisting = cl.skipExisting;
    request.report = cl.report;
    std::string problem;
    switch (ExpandBatchInputs(cl.operands, cl.recursive, &request, &problem)) {
    case kInputsUsable: break;
    case kInputsUsageError: return Usage(problem);
    case kInputsUnreadable: PrintText(stderr, "quill-tif: %s\n", problem.c_str()); return kExitFailure;
    }
    problem = BatchUsageProblem(request);
    if (!problem.empty())
        return Usage(problem);
    std::string error;
    if (!LoadFilter(cl.filterModule, &error)) {
        PrintText(stderr, "quill-tif: %s\n", error.c_str());
        return kExitFailure;
    }
    return RunBatch(request);
}

// --out-dir among the options (before any --), so that --png is known to be a
// switch before parsing.
bool IsBatchForm(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--")
            return false;
        if (arg == "--out-dir" || arg.rfind("--out-dir=", 0) == 0)
            return true;
        const OptionSpec *o = FindOption(arg);
        if (o && o->value && arg != "--png")
            ++i; // its value, whatever it looks like
    }
    return false;
}

// Takes one option and its value into cl. Returns an empty string, or the
// usage error it makes.
std::string TakeOption(const OptionSpec &o, const std::string &v, CommandLine *cl)
{
    const std::string name = o.name;
    ImportOptions &options = cl->conversion.options;
    if (!Available(o)) {
        if (name == "--filter")
            return "--filter is for the Windows build; this build has the filter linked in";
        if (name == "--png")
            return "--png: PNG output is not available in this build";
        return name + " describes the native build's reference device; this build uses the screen";
    }
    if (name == "--scale") {
        options.scale = true;
    } else if (name == "--window") {
        options.window = true;
    } else if (name == "--strict") {
        options.extended = false;
        cl->conversion.hostForm = true;
    } else if (name == "--host-form") {
        cl->conversion.hostForm = true;
    } else if (name == "--page") {
        uint32_t page = 0;
        if (!ParseNumber(v, 1, 0xFFFFFFFFu, &page))
            return "--page wants a number of 1 or more, not '" + v + "'";
        options.page = page - 1; // the filter counts from 0
        cl->pageOption = true;
    } else if (name == "--zoom") {
        // The filter divides by the denominator and, in its band limit, by
        // the numerator: either 0 would fault inside the import.
        uint32_t num = 0, den = 0;
        if (!ParsePair(v, '/', false, 1, 0xFFFF, &num, &den))
            return "--zoom wants NUM/DEN, each 1..65535, not '" + v + "'";
        options.zoomNum = (uint16_t)num;
        options.zoomDen = (uint16_t)den;
        cl->zoomOption = true;
    } else if (name == "--device-dpi") {
        // A device of 0 dpi faults the scaled import or gives 0 units per inch.
        uint32_t x = 0, y = 0;
        if (!ParsePair(v, ',', true, 1, 0xFFFF, &x, &y))
            return "--device-dpi wants X or X,Y, each 1..65535, not '" + v + "'";
        options.deviceDpiX = (int)x;
        options.deviceDpiY = (int)y;
        cl->deviceDpiOption = true;
    } else if (name == "--device-bits") {
        uint32_t bits = 0;
        if (!ParseNumber(v, 1, 32, &bits) ||
            (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
            return "--device-bits wants 1, 4, 8, 16, 24 or 32, not '" + v + "'";
        options.deviceBits = (int)bits;
    } else if (name == "--filter") {
        if (v.empty())
            return "--filter wants a file name";
        cl->filterModule = v;
    } else if (name == "--png") {
        if (cl->batchForm) {
            cl->pngFlag = true;
        } else {
            if (v.empty())
                return "--png wants a file name";
            cl->conversion.png = v;
        }
    } else if (name == "--out-dir") {
        if (v.empty())
            return "--out-dir wants a folder";
        cl->outDir = v;
    } else if (name == "--report") {
        if (v.empty())
            return "--report wants a file name, or - for standard output";
        cl->report = v;
    } else if (name == "--jobs") {
        uint32_t jobs = 0;
        if (!ParseNumber(v, 1, kMaxJobs, &jobs))
            return "--jobs wants a number of files, 1.." + std::to_string(kMaxJobs) + ", not '" + v + "'";
        cl->jobs = jobs;
    } else if (name == "--quiet") {
        cl->quiet = true;
    } else if (name == "--recursive") {
        cl->recursive = true;
    } else if (name == "--skip-existing") {
        cl->skipExisting = true;
    } else if (name == "--info") {
        cl->info = true;
    }
    if (cl->batchOnly.empty() && (name == "--jobs" || name == "--quiet" || name == "--report" ||
                                  name == "--recursive" || name == "--skip-existing"))
        cl->batchOnly = name;
    return std::string();
}

enum ParseOutcome { kParsed, kParseExit };

// Reads the arguments into cl. On kParseExit, *status is the exit status
// (--help, --version, or a usage error already printed).
ParseOutcome ParseArguments(int argc, char **argv, CommandLine *cl, int *status)
{
    cl->batchForm = IsBatchForm(argc, argv);
    // A person wants the file converted: the command asks for the extended
    // reading unless --strict says to read as a host that asks for nothing.
    cl->conversion.options.extended = true;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = strcmp(argv[i], "-h") == 0 ? "--help" : argv[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            cl->operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg.compare(0, 2, "--") != 0) {
            *status = Usage("invalid option -- '" + arg.substr(1, 1) + "'");
            return kParseExit;
        }
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const OptionSpec *o = FindOption(name);
        if (!o) {
            *status = Usage("unrecognized option '" + name + "'");
            return kParseExit;
        }
        const bool takesValue = o->value && !(name == "--png" && cl->batchForm);
        std::string value;
        if (eq != std::string::npos) {
            if (!takesValue) {
                *status = Usage(name == "--png" ? "--png takes no FILE with --out-dir: the pictures are DIR/NAME.png"
                                                : "option '" + name + "' doesn't allow an argument");
                return kParseExit;
            }
            value = arg.substr(eq + 1);
        } else if (takesValue) {
            if (i + 1 >= argc) {
                *status = Usage("option '" + name + "' requires an argument");
                return kParseExit;
            }
            value = argv[++i];
        }
        if (name == "--help") {
            PrintText(stdout, "%s", HelpText().c_str());
            *status = kExitOk;
            return kParseExit;
        }
        if (name == "--version") {
            // As GNU tools give it: the version, the copyright, the licence.
            PrintText(stdout,
                      "quill-tif %s\n"
                      "Copyright (c) 2026 The quill_tif authors.\n"
                      "License MIT: <https://opensource.org/licenses/MIT>.\n"
                      "This is free software: you are free to change and redistribute it.\n"
                      "There is NO WARRANTY, to the extent permitted by law.\n",
                      QUILL_VERSION);
            *status = kExitOk;
            return kParseExit;
        }
        std::string problem = TakeOption(*o, value, cl);
        if (!problem.empty()) {
            *status = Usage(problem);
            return kParseExit;
        }
    }
    return kParsed;
}

// What the options ask that does not fit together; empty when they fit.
std::string CombinationProblem(const CommandLine &cl)
{
    // Without --scale the filter reads neither the zoom nor the device's
    // resolution: the option would be silently ignored.
    if (!cl.conversion.options.scale && (cl.zoomOption || cl.deviceDpiOption))
        return std::string(cl.zoomOption ? "--zoom" : "--device-dpi") + " has no effect without --scale";
    // A host that does not ask for the extended reading names no page.
    if (cl.pageOption && !cl.conversion.options.extended)
        return "--page has no effect with --strict, which reads the first image only";
    if (!cl.batchForm && !cl.batchOnly.empty())
        return cl.batchOnly + " is for the --out-dir form";
    if (cl.info && (cl.batchForm || !cl.conversion.png.empty()))
        return std::string(cl.batchForm ? "--out-dir" : "--png") + " writes files; --info writes nothing";
    if (cl.info)
        return cl.operands.empty() ? "--info wants at least one file" : std::string();
    if (cl.batchForm)
        return std::string();
    if (cl.operands.empty())
        return "missing INPUT.tif and OUTPUT.wmf";
    if (cl.operands.size() == 1)
        return "missing OUTPUT.wmf after '" + cl.operands[0] + "'";
    if (cl.operands.size() > 2)
        return "extra operand '" + cl.operands[2] + "'";
    if (IsFolder(cl.operands[0]))
        return cl.operands[0] + " is a folder; --out-dir DIR converts the TIFF files in it";
    return std::string();
}

} // namespace

int QuillTifMain(int argc, char **argv)
{
    CommandLine cl;
    int status = kExitOk;
    if (ParseArguments(argc, argv, &cl, &status) == kParseExit)
        return status;
    cl.operands = ExpandFileOperands(cl.operands);
    std::string problem = CombinationProblem(cl);
    if (!problem.empty())
        return Usage(problem);
    if (cl.batchForm)
        return RunBatchForm(cl);
    if (!cl.info) {
        cl.conversion.input = cl.operands[0];
        cl.conversion.output = cl.operands[1];
        std::vector<std::string> outputs = {cl.conversion.output};
        if (!cl.conversion.png.empty())
            outputs.push_back(cl.conversion.png);
        problem = OutputNamingProblem({cl.conversion.input}, outputs);
        if (!problem.empty())
            return Usage(problem);
        CatchInterrupts(true);
    }
    std::string error;
    if (!LoadFilter(cl.filterModule, &error)) {
        PrintText(stderr, "quill-tif: %s\n", error.c_str());
        return kExitFailure;
    }
    if (cl.info)
        return RunInfo(cl.operands, cl.conversion.options);
    return ConvertFile(cl.conversion);
}
