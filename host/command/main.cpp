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

#include <algorithm>
#include <string>
#include <vector>

#include "core/result_codes.h"
#include "host/batch/batch.h"
#include "host/batch/batch_inputs.h"
#include "host/command/argument_text.h"
#include "host/command/command_line.h"
#include "host/system/console.h"
#include "host/convert/conversion.h"
#include "host/system/file_system.h"
#include "host/import/filter_loader.h"
#include "host/command/info.h"
#include "host/outputs/interrupt.h"
#include "host/outputs/output_check.h"
#include "host/outputs/output_files.h"
#include "host/system/path_names.h"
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

// Every option, in the order --help lists them. A value in brackets
// ("[=FILE]") is optional and taken only as --opt=VALUE.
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
    {"--page", "N", kBoth,
     "import the Nth image of the file (default 1: the\n"
     "  first), with --out-dir of each FILE; not with\n"
     "  --strict\n"},
    {"--device-dpi", "X[,Y]", kNative,
     "reference device resolution (needs --scale), each\n"
     "  1..65535 (default 96)\n"},
    {"--device-bits", "N", kNative, "reference device depth: 1, 4, 8, 16, 24 or 32\n  (default 32)\n"},
    {"--filter", "FILE", kWindows, "the filter module (default quill_tif.flt beside\n  the program)\n"},
    {"--png", "[=FILE]", kBoth,
     "also render the metafile to a PNG picture, beside\n"
     "  each WMF as NAME.png; =FILE names it (one-file form)\n"},
    {"--out-dir", "DIR", kBoth,
     "import every FILE into the folder DIR (made when\n"
     "  missing), the largest files first (so that no\n"
     "  worker is left with a big one at the end); a FILE\n"
     "  that is a folder stands for its .tif and .tiff\n"
     "  files, by name; two inputs of one NAME in one\n"
     "  output folder are refused before any work\n"},
    {"--all-pages", nullptr, kBoth,
     "with --out-dir: every image of a FILE of several,\n"
     "  DIR/NAME-p1.wmf, DIR/NAME-p2.wmf, ... (a FILE of one\n"
     "  image stays DIR/NAME.wmf); not with --strict or\n"
     "  --page\n"},
    {"--recursive", nullptr, kBoth,
     "with --out-dir or --info: folders' subfolders too,\n"
     "  mirrored under DIR\n"},
    {"--skip-existing", nullptr, kBoth, "with --out-dir: pass over a FILE whose outputs exist\n"},
    {"--force", nullptr, kBoth,
     "replace an output that is not a metafile (or PNG),\n"
     "  or write one named .tif or .tiff\n"},
    {"--report", "FILE", kBoth,
     "with --out-dir: a tab-separated line per input in\n"
     "  FILE (-: standard output, the summary on standard\n"
     "  error)\n"},
    {"--jobs", "N", kBoth, "with --out-dir: import N files at once (default: one\n  per processor)\n"},
    {"--quiet", nullptr, kBoth,
     "no progress line on a terminal (--out-dir), no\n"
     "  status line or notes (one file); errors still shown\n"},
    {"--info", nullptr, kBoth,
     "describe each FILE (a folder: its TIFF files, as\n"
     "  --out-dir takes them) and what importing it gives;\n"
     "  writes nothing\n"},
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

// The short options, as getopt takes them: clustered (-qr), a value joined
// or apart (-j4, -j 4).
const struct {
    char letter;
    const char *name;
} kShortOptions[] = {
    {'h', "--help"}, {'V', "--version"}, {'q', "--quiet"}, {'j', "--jobs"}, {'r', "--recursive"}, {'d', "--out-dir"},
};

char ShortLetter(const OptionSpec &o)
{
    for (const auto &s : kShortOptions)
        if (strcmp(o.name, s.name) == 0)
            return s.letter;
    return 0;
}

const OptionSpec *FindOption(const std::string &name)
{
    for (const OptionSpec &o : kOptions)
        if (name == o.name)
            return &o;
    return nullptr;
}

bool OptionalValue(const OptionSpec &o) { return o.value && o.value[0] == '['; }

// --help of this build: exactly the options it takes.
std::string HelpText()
{
    std::string text = "usage: quill-tif [options] INPUT.tif OUTPUT.wmf\n"
                       "       quill-tif [options] --out-dir DIR FILE...\n"
                       "       quill-tif [options] --info FILE...\n"
                       "Imports one TIFF file through the filter and writes its metafile as a\n"
                       "placeable WMF; with --out-dir, imports every FILE, IN/NAME.tif becoming\n"
                       "DIR/NAME.wmf, and prints a summary.\n"
                       "A value follows its option as --zoom=1/2 or --zoom 1/2; -- ends the options.\n"
                       "A long option may be cut to a prefix that names it alone (--rec); short\n"
                       "ones may be joined (-qrj4).\n";
    const size_t column = 26;
    for (const OptionSpec &o : kOptions) {
        if (!Available(o))
            continue;
        const char letter = ShortLetter(o);
        std::string head = letter ? std::string("  -") + letter + ", " + o.name : std::string("      ") + o.name;
        if (o.value)
            head += (OptionalValue(o) ? "" : " ") + std::string(o.value);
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

// One line for a person: its names' control characters shown as '?', so no
// name can break the line or forge another.
void Say(FILE *out, const std::string &line) { PrintText(out, "%s\n", PrintableName(line).c_str()); }

int Usage(const std::string &problem)
{
    Say(stderr, "quill-tif: " + problem);
    PrintText(stderr, "Try 'quill-tif --help' for more information.\n");
    return kExitUsage;
}

struct CommandLine {
    Conversion conversion;
    std::string filterModule;
    bool zoomOption = false, deviceDpiOption = false, pageOption = false;
    bool png = false;   // --png, with or without its FILE (in conversion.png)
    bool force = false; // --force
    bool quiet = false;
    // The batch form: --out-dir and what only it takes.
    bool batchForm = false, recursive = false, skipExisting = false, allPages = false;
    std::string outDir, report, batchOnly; // batchOnly: the first option given that needs --out-dir
    bool info = false;                     // --info FILE...
    unsigned jobs = 0;
    std::vector<std::string> operands;
    // The operand given right after a bare --png, when there is one: a PNG's
    // name there was meant as --png's value.
    std::string afterPng;
};

const uint32_t kMaxJobs = 1024;

// The one-file form: the conversion's outcome on stdout, or what went wrong
// on stderr. Returns the exit status.
int ConvertFile(const Conversion &c, bool quiet)
{
    ConversionResult r = ConvertTiffFile(c);
    const ImportOutcome &o = r.outcome;
    if (o.hostError.empty() && o.code != TIF_OK) {
        Say(stderr, "quill-tif: " + c.input + ": " + RefusalWords(o.code, r.cause));
        return kExitFailure;
    }
    if (!o.hostError.empty()) {
        Say(stderr, "quill-tif: " + c.input + ": " + o.hostError);
        return kExitFailure;
    }
    char figures[96];
    snprintf(figures, sizeof figures, "bounds %d %d %d %d", o.bounds[0], o.bounds[1], o.bounds[2], o.bounds[3]);
    if (r.plainMetafile)
        Say(stderr, "quill-tif: " + c.output + ": " + figures + " or unitsPerInch " + std::to_string(o.unitsPerInch) +
                        " do not fit a placeable header; writing the plain metafile");
    if (!r.failure.empty()) {
        Say(stderr, "quill-tif: " + r.failure);
        return kExitFailure;
    }
    // With an output on standard output, the status line goes to standard error.
    if (!quiet)
        Say(c.output == "-" || c.png == "-" ? stderr : stdout,
            c.output + ": " + figures + ", unitsPerInch " + std::to_string(o.unitsPerInch));
    std::vector<std::string> notes;
    if (!r.emptyPictureNote.empty())
        notes.push_back(r.emptyPictureNote);
    if (!r.imagesNote.empty())
        notes.push_back(r.imagesNote + OtherPagesHint(c.options));
    if (o.unscaled == 1)
        notes.push_back(UnequalResolutionNote(r.reading, HostLoadsFilterModule()));
    for (const std::string &note : notes)
        if (!quiet && !note.empty())
            Say(stderr, "quill-tif: " + c.input + ": note: " + note);
    return kExitOk;
}

int RunBatchForm(const CommandLine &cl)
{
    BatchRequest request;
    request.outDir = cl.outDir;
    request.options = cl.conversion.options;
    request.hostForm = cl.conversion.hostForm;
    request.png = cl.png;
    request.jobs = cl.jobs;
    request.quiet = cl.quiet;
    request.skipExisting = cl.skipExisting;
    request.force = cl.force;
    request.report = cl.report;
    request.allPages = cl.allPages;
    std::string problem;
    switch (ExpandBatchInputs(cl.operands, cl.recursive, &request, &problem)) {
    case kInputsUsable: break;
    case kInputsUsageError: return Usage(problem);
    case kInputsUnreadable: Say(stderr, "quill-tif: " + problem); return kExitFailure;
    }
    // The outputs' names are checked before any work; with --all-pages they
    // follow from each input's images, counted through the filter's reading,
    // so the filter is loaded first.
    std::string error;
    const bool loaded = cl.allPages && LoadFilter(cl.filterModule, &error);
    if (cl.allPages && !loaded) {
        Say(stderr, "quill-tif: " + error);
        return kExitFailure;
    }
    if (cl.allPages)
        CountBatchPages(&request);
    problem = BatchUsageProblem(&request);
    if (!problem.empty())
        return Usage(problem);
    if (!loaded && !LoadFilter(cl.filterModule, &error)) {
        Say(stderr, "quill-tif: " + error);
        return kExitFailure;
    }
    return RunBatch(request);
}

// --info: each FILE described; a folder stands for its TIFF files as the
// batch form would take them.
int RunInfoForm(const CommandLine &cl)
{
    BatchRequest request;
    std::string problem;
    switch (ExpandBatchInputs(cl.operands, cl.recursive, &request, &problem)) {
    case kInputsUsable: break;
    case kInputsUsageError: return Usage(problem);
    case kInputsUnreadable: Say(stderr, "quill-tif: " + problem); return kExitFailure;
    }
    std::string error;
    if (!LoadFilter(cl.filterModule, &error)) {
        Say(stderr, "quill-tif: " + error);
        return kExitFailure;
    }
    const int status = RunInfo(request.inputs, cl.conversion.options);
    return request.unreadFolders.empty() ? status : kExitFailure;
}

// Takes one option and its value into cl. Returns an empty string, or the
// usage error it makes.
std::string TakeOption(const OptionSpec &o, const std::string &v, bool hasValue, CommandLine *cl)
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
        if (hasValue && v.empty())
            return "--png= wants a file name (--png alone writes the PNG beside the WMF)";
        cl->png = true;
        cl->conversion.png = v;
    } else if (name == "--out-dir") {
        if (v.empty())
            return "--out-dir wants a folder";
        cl->outDir = v;
        cl->batchForm = true;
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
    } else if (name == "--force") {
        cl->force = true;
    } else if (name == "--recursive") {
        cl->recursive = true;
    } else if (name == "--all-pages") {
        cl->allPages = true;
    } else if (name == "--skip-existing") {
        cl->skipExisting = true;
    } else if (name == "--info") {
        cl->info = true;
    }
    if (cl->batchOnly.empty() && (name == "--jobs" || name == "--report" || name == "--skip-existing" ||
                                  name == "--all-pages"))
        cl->batchOnly = name;
    return std::string();
}

// The long option a name stands for: itself, or the one option it is a
// prefix of, as getopt_long takes them. Else a usage error in *problem: an
// ambiguous prefix with its possibilities, or an unknown name with the
// nearest option of this build when it is a slip away.
const OptionSpec *ResolveLongOption(const std::string &name, std::string *problem)
{
    if (const OptionSpec *exact = FindOption(name))
        return exact;
    std::vector<const OptionSpec *> matches;
    for (const OptionSpec &o : kOptions)
        if (name.size() > 2 && strncmp(o.name, name.c_str(), name.size()) == 0)
            matches.push_back(&o);
    if (matches.size() == 1)
        return matches[0];
    if (matches.size() > 1) {
        *problem = "option '" + name + "' is ambiguous; possibilities:";
        for (const OptionSpec *o : matches)
            *problem += std::string(" '") + o->name + "'";
        return nullptr;
    }
    *problem = "unrecognized option '" + name + "'";
    const OptionSpec *nearest = nullptr;
    size_t best = 3; // at most two edits away
    for (const OptionSpec &o : kOptions) {
        const size_t d = EditDistance(name, o.name);
        if (Available(o) && d < best) {
            best = d;
            nearest = &o;
        }
    }
    if (nearest)
        *problem += std::string("; did you mean '") + nearest->name + "'?";
    return nullptr;
}

enum ParseOutcome { kParsed, kParseExit };

// Runs one option found on the command line: --help and --version at once,
// the rest into cl. kParseExit with *status when the run ends here.
ParseOutcome RunOption(const OptionSpec &o, const std::string &value, bool hasValue, CommandLine *cl, int *status)
{
    if (strcmp(o.name, "--help") == 0) {
        PrintText(stdout, "%s", HelpText().c_str());
        *status = kExitOk;
        return kParseExit;
    }
    if (strcmp(o.name, "--version") == 0) {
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
    std::string problem = TakeOption(o, value, hasValue, cl);
    if (!problem.empty()) {
        *status = Usage(problem);
        return kParseExit;
    }
    return kParsed;
}

// Reads the arguments into cl, as getopt_long does. On kParseExit, *status
// is the exit status (--help, --version, or a usage error already printed).
ParseOutcome ParseArguments(int argc, char **argv, CommandLine *cl, int *status)
{
    // A person wants the file converted: the command asks for the extended
    // reading unless --strict says to read as a host that asks for nothing.
    cl->conversion.options.extended = true;
    bool optionsEnded = false, afterBarePng = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool wasAfterBarePng = afterBarePng;
        afterBarePng = false;
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            if (wasAfterBarePng && cl->afterPng.empty())
                cl->afterPng = arg;
            cl->operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg.compare(0, 2, "--") != 0) {
            // Short options: -qr, -j4, -j 4, -d DIR.
            for (size_t k = 1; k < arg.size(); ++k) {
                const char letter = arg[k];
                const OptionSpec *o = nullptr;
                for (const auto &s : kShortOptions)
                    if (s.letter == letter)
                        o = FindOption(s.name);
                if (!o) {
                    *status = Usage(std::string("invalid option -- '") + letter + "'");
                    return kParseExit;
                }
                std::string value;
                const bool takesValue = o->value != nullptr;
                if (takesValue && k + 1 < arg.size()) {
                    value = arg.substr(k + 1);
                } else if (takesValue) {
                    if (i + 1 >= argc) {
                        *status = Usage(std::string("option requires an argument -- '") + letter + "'");
                        return kParseExit;
                    }
                    value = argv[++i];
                }
                if (RunOption(*o, value, takesValue, cl, status) == kParseExit)
                    return kParseExit;
                if (takesValue)
                    break;
            }
            continue;
        }
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        std::string problem;
        const OptionSpec *o = ResolveLongOption(name, &problem);
        if (!o) {
            *status = Usage(problem);
            return kParseExit;
        }
        const bool takesValue = o->value && !OptionalValue(*o);
        std::string value;
        if (eq != std::string::npos) {
            if (!o->value) {
                *status = Usage(std::string("option '") + o->name + "' doesn't allow an argument");
                return kParseExit;
            }
            value = arg.substr(eq + 1);
        } else if (takesValue) {
            if (i + 1 >= argc) {
                *status = Usage(std::string("option '") + o->name + "' requires an argument");
                return kParseExit;
            }
            value = argv[++i];
        }
        afterBarePng = strcmp(o->name, "--png") == 0 && eq == std::string::npos;
        if (RunOption(*o, value, eq != std::string::npos, cl, status) == kParseExit)
            return kParseExit;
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
    if (cl.allPages && !cl.conversion.options.extended)
        return "--all-pages has no effect with --strict, which reads the first image only";
    if (cl.allPages && cl.pageOption)
        return "--all-pages converts every image; --page picks one";
    if (!cl.batchForm && !cl.batchOnly.empty())
        return cl.batchOnly + " is for the --out-dir form";
    if (cl.info && (cl.batchForm || cl.png))
        return std::string(cl.batchForm ? "--out-dir" : "--png") + " writes files; --info writes nothing";
    if (cl.info && cl.force)
        return "--force has nothing to replace: --info writes nothing";
    if (cl.info && cl.quiet)
        return "--quiet leaves --info nothing to say";
    if (cl.info)
        return cl.operands.empty() ? "--info wants at least one file" : std::string();
    if (cl.recursive && !cl.batchForm)
        return "--recursive is for the --out-dir and --info forms";
    // A bare --png takes no value: a PNG's name after it was meant as one.
    if (cl.png && cl.conversion.png.empty() && IsPngName(cl.afterPng))
        return cl.batchForm ? "--png takes no FILE with --out-dir: the pictures are DIR/NAME.png"
                            : "--png takes its FILE joined, as --png=" + cl.afterPng;
    if (cl.batchForm)
        return cl.conversion.png.empty() ? std::string()
                                         : "--png takes no FILE with --out-dir: the pictures are DIR/NAME.png";
    if (cl.operands.empty())
        return "missing INPUT.tif and OUTPUT.wmf";
    if (cl.operands.size() == 1)
        return "missing OUTPUT.wmf after '" + cl.operands[0] + "'";
    if (cl.operands.size() > 2)
        return "extra operand '" + cl.operands[2] + "'";
    if (IsFolder(cl.operands[0]))
        return cl.operands[0] + " is a folder; --out-dir DIR converts the TIFF files in it";
    if (cl.png && cl.conversion.png.empty() && cl.operands[1] == "-")
        return "--png beside standard output has no name; --png=FILE names the PNG";
    return std::string();
}

// The one-file form's outputs looked at before any work (CheckOutputPath),
// and never an input or each other (OutputNamingProblem).
std::string OneFileOutputProblem(CommandLine *cl)
{
    Conversion &c = cl->conversion;
    if (cl->png && c.png.empty())
        c.png = PngBeside(c.output);
    std::vector<std::string> outputs = {c.output};
    if (cl->png)
        outputs.push_back(c.png);
    std::string problem = OutputNamingProblem({c.input}, outputs);
    if (!problem.empty())
        return problem;
    OutputCheck wmf = CheckOutputPath(c.output, kMetafileOutput, cl->force);
    OutputCheck png = cl->png ? CheckOutputPath(c.png, kPngOutput, cl->force) : OutputCheck();
    c.outputMissing = wmf.missing;
    c.pngMissing = png.missing;
    return !wmf.problem.empty() ? wmf.problem : png.problem;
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
    if (cl.info)
        return RunInfoForm(cl);
    cl.conversion.input = cl.operands[0];
    cl.conversion.output = cl.operands[1];
    problem = OneFileOutputProblem(&cl);
    if (!problem.empty())
        return Usage(problem);
    CatchInterrupts(true);
    std::string error;
    if (!LoadFilter(cl.filterModule, &error)) {
        Say(stderr, "quill-tif: " + error);
        return kExitFailure;
    }
    return ConvertFile(cl.conversion, cl.quiet);
}
