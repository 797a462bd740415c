// quill-tif as a person meets it: usage errors in one line and a pointer to
// --help, the --opt=value form and --, a --help that lists exactly what this
// build takes, the batch report, folders as inputs, --skip-existing, and a
// progress line that never reaches a terminal's last column.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/batch/batch_progress.h"
#include "host/batch/batch_report.h"
#include "tests/fixtures/images.h"
#include "tests/fixtures/run_command.h"
#include "tests/fixtures/tiff_writer.h"

namespace {

namespace fs = std::filesystem;

// Runs the built program through a shell, mostly in fresh temporary folders, and compares its exit
// code, both output streams and the files it leaves. Field escapes, the progress line and the rate
// window are tested by calling their functions directly, and one test runs the program on a
// pseudo-terminal to see its redraws. Most tests are tables of cases whose placeholders, such as
// @IN, SRC or DIR, are replaced by real paths in the arguments and in the expected text alike. The
// exit codes expected are 0 for success, 1 when a file or the report fails, and 2 for a usage
// error.
const std::string kQuillTif = QUILL_BINARY_DIR "/host/quill-tif";
// The GIF signature is enough for the error text to say that the file looks like a GIF image,
// which several tests compare word for word.
const std::vector<uint8_t> kGif = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};

// A 37 x 23 RGB image at 72 dpi.
std::vector<uint8_t> GoodTiff() { return MakeTiff(MakeTestImage(37, 23, 8, 3, 2), TiffOptions()); }

// Creates the parent folders first, so tests can name nested files freely. A failed ASSERT in here
// leaves this helper alone; the calling test is marked as failed but carries on.
void Write(const std::string &path, const std::vector<uint8_t> &bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(WriteFileBytes(path, bytes)) << path;
}

std::string UsageLines(const std::string &what)
{
    return "quill-tif: " + what + "\nTry 'quill-tif --help' for more information.\n";
}

TEST(CommandLine, UsageErrorsAreOneLineAndAPointerToHelp)
{
    const std::string src = MakeTempDir("cli-usage");
    Write(src + "/in.tif", GoodTiff());
    // One empty folder inside another serves both messages about folders without TIFF files, with
    // and without --recursive.
    fs::create_directories(src + "/empty/sub");
    const std::string scratch = MakeTempDir("cli-usage-run");
    // Long names may be shortened while they stay unique: --re fits --recursive and --report and
    // is ambiguous, whereas --sca fits --scale alone and the message gives its full name. --zom is
    // the start of no option, so it is refused with a suggestion, and --frobnicate is near nothing
    // and gets none. In the cluster -qx the q is accepted and the message names the x.
    struct Case {
        const char *name;
        std::string args; // @IN: a good file, @OUT: an output, @SRC: the inputs' folder, @DIR: an output folder
        std::string what; // the line after "quill-tif: "
    } cases[] = {
        {"unknown option", "--frobnicate @IN @OUT", "unrecognized option '--frobnicate'"},
        {"unknown option with a value", "--frobnicate=3 @IN @OUT", "unrecognized option '--frobnicate'"},
        {"unknown short option", "-x @IN @OUT", "invalid option -- 'x'"},
        {"unknown short option in a cluster", "-qx @IN @OUT", "invalid option -- 'x'"},
        {"a short option's value missing", "@IN -d", "option requires an argument -- 'd'"},
        {"an ambiguous prefix", "--re @IN @OUT", "option '--re' is ambiguous; possibilities: '--recursive' '--report'"},
        {"a near miss", "--recusive --out-dir @DIR @IN", "unrecognized option '--recusive'; did you mean '--recursive'?"},
        {"no name before the equals sign", "--=x @IN @OUT", "unrecognized option '--'"},
        {"a near miss with a value", "--zom=3/2 @IN @OUT", "unrecognized option '--zom'; did you mean '--zoom'?"},
        {"a prefix given a value it does not take", "--sca=1 @IN @OUT", "option '--scale' doesn't allow an argument"},
        {"--quiet with --info", "--quiet --info @IN", "--quiet leaves --info nothing to say"},
        {"a switch given a value", "--scale=yes @IN @OUT", "option '--scale' doesn't allow an argument"},
        {"a value missing at the end", "@IN @OUT --zoom", "option '--zoom' requires an argument"},
        // Values the filter would fault on or could not use.
        {"zoom denominator 0", "--scale --zoom 1/0 @IN @OUT", "--zoom wants NUM/DEN, each 1..65535, not '1/0'"},
        {"zoom numerator 0", "--scale --zoom=0/3 @IN @OUT", "--zoom wants NUM/DEN, each 1..65535, not '0/3'"},
        {"zoom above 65535", "--scale --zoom 1/65536 @IN @OUT", "--zoom wants NUM/DEN, each 1..65535, not '1/65536'"},
        {"device dpi 0", "--scale --device-dpi 0 @IN @OUT", "--device-dpi wants X or X,Y, each 1..65535, not '0'"},
        {"device dpi Y 0", "--scale --device-dpi=96,0 @IN @OUT",
         "--device-dpi wants X or X,Y, each 1..65535, not '96,0'"},
        {"device bits 7", "--device-bits 7 @IN @OUT", "--device-bits wants 1, 4, 8, 16, 24 or 32, not '7'"},
        {"jobs 0", "--jobs=0 --out-dir @DIR @IN", "--jobs wants a number of files, 1..1024, not '0'"},
        {"page 0", "--page 0 @IN @OUT", "--page wants a number of 1 or more, not '0'"},
        {"a page with --strict", "--strict --page 2 @IN @OUT",
         "--page has no effect with --strict, which reads the first image only"},
        // Options the filter reads only when it scales.
        {"zoom without --scale", "--zoom 3/2 @IN @OUT", "--zoom has no effect without --scale"},
        {"device dpi without --scale", "--device-dpi 144 --out-dir @DIR @IN",
         "--device-dpi has no effect without --scale"},
        {"nothing", "", "missing INPUT.tif and OUTPUT.wmf"},
        {"one operand", "@IN", "missing OUTPUT.wmf after '@IN'"},
        {"three operands", "@IN @OUT extra", "extra operand 'extra'"},
        {"-- ends the options", "-- --scale @IN @OUT", "extra operand '@OUT'"},
        {"a folder in the one-file form", "@SRC @OUT", "@SRC is a folder; --out-dir DIR converts the TIFF files in it"},
        {"batch options without --out-dir", "--skip-existing @IN @OUT", "--skip-existing is for the --out-dir form"},
        {"--png= without a file", "--png= @IN @OUT", "--png= wants a file name (--png alone writes the PNG beside the WMF)"},
        {"--png given a file with --out-dir", "--png=x.png --out-dir @DIR @IN",
         "--png takes no FILE with --out-dir: the pictures are DIR/NAME.png"},
        {"--filter natively", "--filter x.flt @IN @OUT",
         "--filter is for the Windows build; this build has the filter linked in"},
        {"a folder without TIFF files", "--out-dir @DIR @SRC/empty",
         "@SRC/empty holds no .tif or .tiff file (--recursive descends into subfolders)"},
        {"nor in its subfolders", "--recursive --out-dir @DIR @SRC/empty",
         "@SRC/empty holds no .tif or .tiff file, nor do its subfolders"},
        {"no inputs", "--out-dir @DIR", "--out-dir wants at least one input file or folder"},
    };
    // In the case "-- --scale @IN @OUT" everything after -- is an operand, so --scale counts as
    // the input, @IN as the output, and @OUT is the one too many.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Used on the arguments and on the expected message, so that paths quoted in a message are
        // compared in full.
        auto fill = [&](std::string text) {
            text = Replace(text, "@IN", src + "/in.tif");
            text = Replace(text, "@OUT", scratch + "/out.wmf");
            text = Replace(text, "@SRC", src);
            return Replace(text, "@DIR", scratch + "/dir");
        };
        CommandResult r = RunCommand(kQuillTif + " " + fill(c.args), scratch);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, fill(UsageLines(c.what)));
        EXPECT_EQ(r.out, "");
        // A usage error must be found before anything is created. The scratch folder is shared by
        // all cases, so an output left by one case would also fail those after it.
        EXPECT_FALSE(fs::exists(scratch + "/out.wmf"));
        EXPECT_FALSE(fs::exists(scratch + "/dir"));
    }
}

// A name a person reads never brings its control characters along: a line
// end, ESC or a C1 control in a name shows as '?' in the error lines, the
// status line, --info and usage errors, so that no name can forge a line
// (quill-tif: ok.tif: converted) or drive the terminal.
TEST(CommandLine, NamesShowTheirControlCharactersAsQuestionMarks)
{
    const std::string src = MakeTempDir("cli-names");
    Write(src + "/in.tif", GoodTiff());
    Write(src + "/forged/ok.tif\nquill-tif: ok.tif: converted", kGif);
    // The name holds a line feed, ESC and the two-byte UTF-8 form of U+009B. Each character
    // becomes one '?', so the pair C2 9B shows as a single mark and the name reads a?b?[2J?.tif.
    Write(src + "/escapes/a\nb\x1B[2J\xC2\x9B.tif", GoodTiff());
    struct Case {
        const char *name;
        std::string args; // run in SRC
        int exitCode;
        std::string out, err;
    } cases[] = {
        {"an error line", "forged/* o.wmf", 1, "",
         "quill-tif: forged/ok.tif?quill-tif: ok.tif: converted: TIF_ERR_NOT_TIFF (5307): the file does not begin "
         "with a TIFF byte-order mark: not a TIFF at all (it looks like a GIF image)\n"},
        {"the status line", "in.tif \"$(printf 'o\\033[2J\\302\\233\\177.wmf')\"", 0,
         "o?[2J??.wmf: bounds 0 0 37 23, unitsPerInch 72\n", ""},
        {"a usage error", "in.tif o.wmf \"$(printf 'x\\ty')\"", 2, "",
         "quill-tif: extra operand 'x?y'\nTry 'quill-tif --help' for more information.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Running inside SRC keeps the names relative, so the expected lines need no temporary
        // paths.
        CommandResult r = RunCommand("cd " + src + " && " + kQuillTif + " " + c.args, MakeTempDir("cli-names-run"));
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    CommandResult info = RunCommand("cd " + src + " && " + kQuillTif + " --info escapes", MakeTempDir("cli-names-run"));
    EXPECT_EQ(info.exitCode, 0) << info.err;
    // rfind with position 0 matches at the very start of the text or not at all; the rest of the
    // --info output is left open.
    EXPECT_EQ(info.out.rfind("escapes/a?b?[2J?.tif:\n  kind: TIFF", 0), 0u) << info.out;
}

TEST(CommandLine, ValuesJoinedOrApartAndOperandsAfterTheEndOfOptions)
{
    const std::string src = MakeTempDir("cli-forms");
    Write(src + "/in.tif", GoodTiff());
    // Can be named by itself after -- and would otherwise be read as short options.
    Write(src + "/-dash.tif", GoodTiff());
    // The image is 37 x 23 at 72 dpi. Scaled to 96 units per inch it is 37 x 96 / 72 = 49.3 by
    // 30.7, cut to 49 x 30; a zoom of 3/2 makes exactly 74 x 46. With --device-dpi=144,72 the
    // width doubles to 74, the height stays 23, and unitsPerInch shows the X value.
    struct Case {
        const char *name;
        std::string args;  // run in SRC
        std::string line;  // the first line on standard output
        const char *made;  // a file the run must make in SRC
    } cases[] = {
        {"zoom apart", "--scale --zoom 3/2 in.tif o.wmf", "o.wmf: bounds 0 0 74 46, unitsPerInch 96", "o.wmf"},
        {"zoom joined", "--scale --zoom=3/2 in.tif o.wmf", "o.wmf: bounds 0 0 74 46, unitsPerInch 96", "o.wmf"},
        {"device dpi joined", "--scale --device-dpi=144,72 in.tif o.wmf", "o.wmf: bounds 0 0 74 23, unitsPerInch 144",
         "o.wmf"},
        {"device bits joined, unscaled", "--device-bits=8 in.tif o.wmf", "o.wmf: bounds 0 0 37 23, unitsPerInch 72",
         "o.wmf"},
        {"png joined", "--png=o.png in.tif o.wmf", "o.wmf: bounds 0 0 37 23, unitsPerInch 72", "o.png"},
        {"options after the operands", "in.tif o.wmf --scale", "o.wmf: bounds 0 0 49 30, unitsPerInch 96", "o.wmf"},
        {"an input that looks like an option", "-- -dash.tif o.wmf", "o.wmf: bounds 0 0 37 23, unitsPerInch 72",
         "o.wmf"},
        {"batch values joined", "--out-dir=d --jobs=2 --report=r.tsv in.tif", "quill-tif: converted 1 of 1 file into d",
         "r.tsv"},
        // Short options as getopt takes them, and prefixes of long ones.
        {"short options apart", "-j 2 -d d in.tif", "quill-tif: converted 1 of 1 file into d", "d/in.wmf"},
        {"short options clustered, a value joined", "-qrj2 -dd in.tif", "quill-tif: converted 1 of 1 file into d",
         "d/in.wmf"},
        {"a cluster ending in a value apart", "-qd d in.tif", "quill-tif: converted 1 of 1 file into d", "d/in.wmf"},
        {"prefixes of long options", "--sc --zo=3/2 --out d --rep r.tsv in.tif", "quill-tif: converted 1 of 1 file into d",
         "r.tsv"},
        {"--png alone, beside the WMF", "--png in.tif o.wmf", "o.wmf: bounds 0 0 37 23, unitsPerInch 72", "o.png"},
        {"--quiet in the one-file form: no status line", "-q in.tif o.wmf", "", "o.wmf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases run in SRC itself, so every earlier output is removed first; otherwise the
        // check for the made file could be met by a previous run.
        fs::remove_all(src + "/d");
        fs::remove(src + "/o.wmf");
        fs::remove(src + "/o.png");
        fs::remove(src + "/r.tsv");
        CommandResult r = RunCommand("cd " + src + " && " + kQuillTif + " " + c.args, src);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Later lines of a batch summary are not compared. With no line end at all, find returns
        // npos and the whole output is taken, which is how the quiet case matches an empty string.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.line);
        EXPECT_TRUE(fs::exists(src + "/" + c.made));
    }
}

TEST(CommandLine, HelpListsExactlyTheOptionsOfThisBuild)
{
    const std::string scratch = MakeTempDir("cli-help");
    CommandResult help = RunCommand(kQuillTif + " --help", scratch);
    ASSERT_EQ(help.exitCode, 0);
    std::set<std::string> listed;
    for (const std::string &line : Lines(help.out)) {
        EXPECT_LT(line.size(), 80u) << line; // fits a terminal of 80 columns
        // "  -j, --jobs N" or "      --scale"
        const bool withShort = line.rfind("  -", 0) == 0 && line.size() > 6 && line.compare(4, 2, ", ") == 0;
        if (withShort || line.rfind("      --", 0) == 0) {
            // Both layouts put the long name at column 6, after either "  -j, " or six spaces.
            // Cutting at the first space or '[' drops the value's name, so "--jobs N" is stored as
            // --jobs.
            const std::string head = line.substr(6);
            listed.insert(head.substr(0, head.find_first_of(" [")));
        }
    }
    // The native build has the filter linked in: no --filter.
    const std::set<std::string> expected = {"--scale",   "--zoom",          "--window", "--strict", "--host-form", "--page", "--device-dpi",
                                            "--device-bits", "--png",       "--out-dir", "--all-pages", "--recursive",
                                            "--skip-existing", "--force", "--report", "--jobs", "--quiet",
                                            "--info",    "--help",    "--version"};
    // Whole sets are compared, so an option that is missing from the help fails as surely as one
    // added without being listed here.
    EXPECT_EQ(listed, expected);
    CommandResult filter = RunCommand(kQuillTif + " --filter x.flt in.tif out.wmf", scratch);
    EXPECT_EQ(filter.exitCode, 2);
    EXPECT_NE(help.out.find("\n  -h, --help "), std::string::npos) << help.out;
    // The shell expands wildcards here; only the Windows build says it does.
    EXPECT_EQ(help.out.find("wildcards"), std::string::npos) << help.out;
}

// ---- the report ----

// The report's lines with the cause of every refusal replaced by "CAUSE"
// after checking that it says something: how a refusal is explained is the
// host's reading of the file, tested with that reader.
std::vector<std::string> ReportLines(const std::string &text)
{
    std::vector<std::string> lines = Lines(text);
    for (std::string &line : lines) {
        std::vector<std::string> fields;
        size_t from = 0;
        // Takes each field that ends in a tab; the remainder after the last tab is added below the
        // loop even when empty, since the rows of refused files end in empty fields. A raw tab
        // inside a name would make more than nine fields and fail the count.
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            fields.push_back(line.substr(from, tab - from));
        fields.push_back(line.substr(from));
        EXPECT_EQ(fields.size(), 9u) << line;
        // The header passes through unchanged because its second field is "result". The field
        // count is tested again since a failed EXPECT does not stop the function, and fields[4]
        // must exist.
        if (fields.size() == 9 && fields[1] == "refused") {
            EXPECT_FALSE(fields[4].empty()) << line;
            fields[4] = "CAUSE";
        }
        line.clear();
        for (size_t i = 0; i < fields.size(); ++i)
            line += (i ? "\t" : "") + fields[i];
    }
    return lines;
}

// Fixes the order of the nine columns. ReportLines() relies on it by number: field 1 is the result
// and field 4 the cause.
const char kHeader[] = "input\tresult\tcode\tname\tcause\twmf\tpng\tbounds\tunitsPerInch";

TEST(BatchReport, EveryInputALineInInputOrder)
{
    const std::string src = MakeTempDir("report-src");
    Write(src + "/grey.tif", MakeTiff(MakeTestImage(9, 5, 8, 1, 1), TiffOptions()));
    Write(src + "/rgb.tif", GoodTiff());
    Write(src + "/gif.tif", kGif);
    // One pixel wider than the 16384 the PNG allows. Its row shows that result and code are
    // separate: the conversion itself returns TIF_OK, yet the row says "not written" and names
    // neither a WMF nor a PNG.
    Write(src + "/wide.tif", MakeTiff(MakeTestImage(16385, 1, 1, 1, 0), TiffOptions()));
    Write(src + "/tab\there.tif", GoodTiff());
    Write(src + "/line\nend.tif", GoodTiff());
    Write(src + "/back\\slash.tif", GoodTiff());
    Write(src + "/not\na\ttiff.tif", kGif);
    // In the last case the arguments hold real tabs, line ends and backslashes inside single
    // quotes, while the expected report holds the two-character escapes. The same refused name
    // appears in the summary with '?' instead.
    struct Case {
        const char *name;
        std::string args;                // SRC: the inputs, DIR: the output folder, R: the report file
        std::vector<std::string> before; // files of DIR made before the run
        int exitCode;
        bool toStdout;                   // --report -: the report on stdout, the summary on stderr
        std::vector<std::string> lines;  // the report
        // Cases that leave this out get an empty string, which find locates in any text, so the
        // check below passes for them.
        const char *inSummary = "";      // a line the summary holds
    } cases[] = {
        {"converted, refused and not written, in input order",
         "--png --report R --out-dir DIR SRC/wide.tif SRC/rgb.tif SRC/gif.tif SRC/missing.tif SRC/grey.tif", {}, 1,
         false,
         {kHeader,
          "SRC/wide.tif\tnot written\t0\tTIF_OK\tno PNG: the bounds exceed 16384 x 16384 pixels\t\t\t0 0 16385 1\t72",
          "SRC/rgb.tif\tconverted\t0\tTIF_OK\t\tDIR/rgb.wmf\tDIR/rgb.png\t0 0 37 23\t72",
          "SRC/gif.tif\trefused\t5307\tTIF_ERR_NOT_TIFF\tCAUSE\t\t\t\t",
          "SRC/missing.tif\trefused\t5301\tTIF_ERR_PARAM\tCAUSE\t\t\t\t",
          "SRC/grey.tif\tconverted\t0\tTIF_OK\t\tDIR/grey.wmf\tDIR/grey.png\t0 0 9 5\t72"}},
        {"scaled figures, on standard output", "--scale --report - --out-dir DIR SRC/rgb.tif", {}, 0, true,
         {kHeader, "SRC/rgb.tif\tconverted\t0\tTIF_OK\t\tDIR/rgb.wmf\t\t0 0 49 30\t96"}},
        {"skipped", "--skip-existing --report R --out-dir DIR SRC/rgb.tif SRC/grey.tif", {"grey.wmf"}, 0, false,
         {kHeader, "SRC/rgb.tif\tconverted\t0\tTIF_OK\t\tDIR/rgb.wmf\t\t0 0 37 23\t72",
          "SRC/grey.tif\tskipped\t\t\tits outputs exist already\t\t\t\t"}},
        // The summary, for a person, shows control characters as '?'.
        {"tabs, line ends and backslashes escaped",
         "--report R --out-dir DIR 'SRC/tab\there.tif' 'SRC/line\nend.tif' 'SRC/back\\slash.tif' 'SRC/not\na\ttiff.tif'",
         {}, 1, false,
         {kHeader, "SRC/tab\\there.tif\tconverted\t0\tTIF_OK\t\tDIR/tab\\there.wmf\t\t0 0 37 23\t72",
          "SRC/line\\nend.tif\tconverted\t0\tTIF_OK\t\tDIR/line\\nend.wmf\t\t0 0 37 23\t72",
          "SRC/back\\\\slash.tif\tconverted\t0\tTIF_OK\t\tDIR/back\\\\slash.wmf\t\t0 0 37 23\t72",
          "SRC/not\\na\\ttiff.tif\trefused\t5307\tTIF_ERR_NOT_TIFF\tCAUSE\t\t\t\t"},
         "\n    SRC/not?a?tiff.tif: not a TIFF at all (it looks like a GIF image)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string scratch = MakeTempDir("report-run");
        const std::string dir = scratch + "/out", report = scratch + "/report.tsv";
        // Files that start as their kind does, so that an output may replace them.
        auto old = [](const std::string &name) {
            // The last letter tells the kinds apart: names ending in f are metafiles, the rest are
            // PNG files.
            return Bytes(name.back() == 'f' ? "\xD7\xCD\xC6\x9A old" : "\x89PNG\r\n\x1A\n old");
        };
        for (const std::string &name : c.before)
            Write(dir + "/" + name, old(name));
        auto fill = [&](std::string text) {
            // R is replaced only with a space on both sides, so that a capital R inside a path or
            // another word is left alone. A case must therefore not put R last in its arguments.
            return Replace(Replace(Replace(text, "SRC", src), "DIR", dir), " R ", " " + report + " ");
        };
        CommandResult r = RunCommand(kQuillTif + " " + fill(c.args), scratch);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        std::vector<std::string> expected;
        for (const std::string &line : c.lines)
            expected.push_back(fill(line));
        // With --report - the two texts change places: the report goes to standard output and the
        // summary to standard error.
        const std::string text = c.toStdout ? r.out : ReadFileText(report);
        EXPECT_EQ(ReportLines(text), expected) << text;
        const std::string &summary = c.toStdout ? r.err : r.out;
        EXPECT_EQ(summary.rfind("quill-tif: converted ", 0), 0u) << summary;
        EXPECT_NE(summary.find(fill(c.inSummary)), std::string::npos) << summary;
        for (const std::string &line : Lines(summary)) {
            // Every line of the summary has to begin in one of the known ways. If the break in
            // "not\na\ttiff.tif" got through, the second half would stand as a line beginning with
            // "a" and match none of them.
            bool known = false; // a line of the summary's own, or a file's under a group
            for (const char *start : {"quill-tif: ", "TIF_", "not written, ", "converted with a note, ", "    "})
                known = known || line.rfind(start, 0) == 0;
            EXPECT_TRUE(known) << line;
            EXPECT_EQ(line.find('\t'), std::string::npos) << line;
        }
        // Refused files are told in the summary and not on standard error, so that stream stays
        // empty even when the exit code is 1.
        if (!c.toStdout) {
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(BatchReport, WrittenWholeOrNotAtAll)
{
    const std::string src = MakeTempDir("report-safe");
    Write(src + "/rgb.tif", GoodTiff());
    const std::string scratch = MakeTempDir("report-safe-run");
    // A report that cannot be made (a missing folder, a folder, a folder
    // nobody may write): found before the first file, as the output folder.
    ASSERT_TRUE(fs::create_directories(scratch + "/folder.tsv"));
    // The folder "none" does not exist and folder.tsv is itself a folder. /proc takes no new files
    // even from root, so the third case also holds when the tests run as root, where permission
    // bits would not stop the write.
    for (const std::string &report : {scratch + "/none/r.tsv", scratch + "/folder.tsv", std::string("/proc/r.tsv")}) {
        SCOPED_TRACE(report);
        CommandResult r = RunCommand(
            kQuillTif + " --report " + report + " --out-dir " + scratch + "/out " + src + "/rgb.tif", scratch);
        EXPECT_EQ(r.exitCode, 1);
        // Compared as far as the colon after the path; the reason that follows is left open.
        EXPECT_EQ(r.err.rfind("quill-tif: the report cannot be written: " + report + ": ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
        // Had the report been opened after the conversions, rgb.wmf would be standing here.
        EXPECT_EQ(FolderTree(scratch + "/out"), std::vector<std::string>{});
    }
    CommandResult r;
    // An existing report is replaced by the new one, with nothing left beside it.
    ASSERT_TRUE(WriteFileBytes(scratch + "/r.tsv", {'o', 'l', 'd'}));
    r = RunCommand(kQuillTif + " --report " + scratch + "/r.tsv --out-dir " + scratch + "/out " + src + "/rgb.tif",
                   scratch);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The header and one row; the old content must be gone and not added to.
    EXPECT_EQ(Lines(ReadFileText(scratch + "/r.tsv")).size(), 2u);
    std::vector<std::string> left = FolderTree(scratch);
    // Looks through the whole scratch folder, output folder included, for names with .tmp in them,
    // which would be a partly written file left behind.
    EXPECT_EQ(std::count_if(left.begin(), left.end(),
                            [](const std::string &n) { return n.find(".tmp") != std::string::npos; }),
              0);
}

TEST(BatchReport, FieldEscapes)
{
    // Tab, line feed and carriage return have escapes of their own, other control characters
    // become \x and two capital hex digits, and bytes of UTF-8 letters pass unchanged. The
    // backslash is doubled so that a name holding a real backslash and a t cannot be confused with
    // one holding a tab. The literal is split after \x01 because the following b would otherwise
    // be read as a hex digit.
    struct Case {
        std::string text, field;
    } cases[] = {
        {"plain name.tif", "plain name.tif"},
        {"a\tb", "a\\tb"},
        {"a\nb\rc", "a\\nb\\rc"},
        {std::string("a\x01" "b\x7f", 4), "a\\x01b\\x7F"},
        {"a\\b", "a\\\\b"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReportField(c.text), c.field) << c.text;
}

// ---- folders and --skip-existing ----

TEST(BatchInputs, AFolderStandsForItsTiffFiles)
{
    const std::string src = MakeTempDir("folders");
    for (const char *name : {"scans/b.tiff", "scans/A.TIF", "scans/c.tif", "scans/sub/e.tif", "scans/sub/c.tif",
                             "scans/sub/deeper/f.TiFf", "other/c.tif", "more/sub/e.tif"})
        Write(src + "/" + name, GoodTiff());
    // Both this file and the .bak hold valid TIFF data, so leaving them out shows that the choice
    // goes by the end of the name, in upper or lower case, and not by the content.
    Write(src + "/scans/notes.txt", GoodTiff());
    Write(src + "/scans/c.tif.bak", GoodTiff());
    // Has no entry in the mirrored tree expected below, so a folder without TIFF files must not be
    // created in the output.
    fs::create_directories(src + "/scans/empty");
    // A link to a folder is not followed: a link to an ancestor would loop.
    fs::create_directory_symlink(src + "/scans", src + "/scans/sub/loop");
    // scans/c.tif and scans/sub/c.tif can be converted together because the subfolder is mirrored
    // as sub/c.wmf. In the last two cases the names do meet: scans/c.tif and other/c.tif would
    // both become c.wmf, and the e.tif in either sub folder would become sub/e.wmf. The program
    // refuses the whole run with exit code 2.
    struct Case {
        const char *name;
        std::string operands; // under SRC
        std::string options;
        int exitCode;
        std::vector<std::string> inputs; // in order, as the report names them
        std::vector<std::string> tree;   // of DIR afterwards
    } cases[] = {
        {"a folder: its TIFF files by name", "scans", "", 0, {"scans/A.TIF", "scans/b.tiff", "scans/c.tif"},
         {"A.wmf", "b.wmf", "c.wmf"}},
        {"recursive: subfolders mirrored, each folder's files first", "scans", "--recursive", 0,
         {"scans/A.TIF", "scans/b.tiff", "scans/c.tif", "scans/sub/c.tif", "scans/sub/e.tif",
          "scans/sub/deeper/f.TiFf"},
         {"A.wmf", "b.wmf", "c.wmf", "sub/", "sub/c.wmf", "sub/deeper/", "sub/deeper/f.wmf", "sub/e.wmf"}},
        {"folders and files mixed, in the order given", "other/c.tif scans/sub/deeper", "", 0,
         {"other/c.tif", "scans/sub/deeper/f.TiFf"}, {"c.wmf", "f.wmf"}},
        {"one name in one output folder", "scans other/c.tif", "", 2, {}, {}},
        {"one name in one mirrored subfolder", "scans more", "--recursive", 2, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string scratch = MakeTempDir("folders-run");
        // The report on standard output gives the inputs in the order they were taken, which the
        // summary does not show.
        std::string command = "cd " + src + " && " + kQuillTif + " " + c.options + " --report - --out-dir " +
                              scratch + "/out " + c.operands;
        CommandResult r = RunCommand(command, scratch);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode == 2) {
            EXPECT_NE(r.err.find(" would both be written as "), std::string::npos) << r.err;
            // The clash must be found while the inputs are gathered, before the output folder is
            // made.
            EXPECT_FALSE(fs::exists(scratch + "/out"));
            continue;
        }
        std::vector<std::string> inputs;
        for (const std::string &line : Lines(r.out))
            inputs.push_back(line.substr(0, line.find('\t')));
        // The first entry is the report's header, skipped below by begin() + 1; stopping here on
        // an empty list keeps that from going past the end.
        ASSERT_FALSE(inputs.empty());
        EXPECT_EQ(std::vector<std::string>(inputs.begin() + 1, inputs.end()), c.inputs);
        if (!c.tree.empty()) {
            EXPECT_EQ(FolderTree(scratch + "/out"), c.tree);
        }
    }
}

TEST(BatchInputs, SkipExistingPassesOverFilesWhoseOutputsStand)
{
    const std::string src = MakeTempDir("skip");
    Write(src + "/a.tif", GoodTiff());
    Write(src + "/b.tif", GoodTiff());
    // A file is passed over when all the outputs asked for exist. With --png and a.wmf alone the
    // picture is missing, so a.tif is converted again and the old a.wmf is replaced, hence kept is
    // false.
    struct Case {
        const char *name;
        std::string options;
        std::vector<std::string> before; // outputs standing before the run
        std::string head;                // the summary's first line
        std::vector<bool> kept;          // whether each file before is as it was
    } cases[] = {
        {"the metafile stands", "--skip-existing", {"a.wmf"},
         "quill-tif: converted 1 of 2 files into DIR, 1 skipped (their outputs exist)", {true}},
        {"every output stands", "--skip-existing --png", {"a.wmf", "a.png", "b.wmf", "b.png"},
         "quill-tif: converted 0 of 2 files into DIR, 2 skipped (their outputs exist)", {true, true, true, true}},
        {"the picture is missing", "--skip-existing --png", {"a.wmf"}, "quill-tif: converted 2 of 2 files into DIR",
         {false}},
        {"without --skip-existing", "", {"a.wmf"}, "quill-tif: converted 2 of 2 files into DIR", {false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = MakeTempDir("skip-run") + "/out";
        // Files that start as their kind does, so that an output may replace them.
        auto old = [](const std::string &name) {
            return Bytes(name.back() == 'f' ? "\xD7\xCD\xC6\x9A old" : "\x89PNG\r\n\x1A\n old");
        };
        for (const std::string &name : c.before)
            Write(dir + "/" + name, old(name));
        CommandResult r =
            RunCommand(kQuillTif + " " + c.options + " --out-dir " + dir + " " + src + "/a.tif " + src + "/b.tif",
                       fs::path(dir).parent_path().string());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), Replace(c.head, "DIR", dir));
        for (size_t i = 0; i < c.before.size(); ++i) {
            // The old files hold a few recognisable bytes, so equality with them means the run
            // left the file alone.
            EXPECT_EQ(Bytes(ReadFileText(dir + "/" + c.before[i])) == old(c.before[i]), c.kept[i]) << c.before[i];
        }
    }
}

// ---- the progress line ----

TEST(ProgressLine, FitsTheWidthLeavingOutWhatTellsLeast)
{
    // From these figures follow 120 / 300 = 40%, 75 s as 1:15, and (300 - 120) / 12.5 = 14.4 s
    // left, shown as 0:14.
    ProgressFigures f;
    f.done = 120;
    f.total = 300;
    f.refused = 3;
    f.elapsed = 75;
    f.rate = 12.5;
    f.reading = "scans/2019/page-0123.tif";
    // A line may hold one character less than the columns. The full line has 102 characters, so it
    // fits at 103; at 102 the path loses five characters and gains three dots, making 101. At 80,
    // dropping the elapsed time leaves 15 characters for the path. At 79 just 14 would remain, so
    // the path goes and the elapsed time comes back. Then the elapsed time, the rate, the time
    // left and the refused count go in turn, and at 10 the text is simply cut.
    struct Case {
        size_t columns;
        const char *line;
    } cases[] = {
        {200, "120/300 done (40%), 3 refused, 12.5 files/s, 1:15 elapsed, 0:14 left, reading scans/2019/page-0123.tif"},
        {103, "120/300 done (40%), 3 refused, 12.5 files/s, 1:15 elapsed, 0:14 left, reading scans/2019/page-0123.tif"},
        // One column less: the path would reach the last column, so it is shortened.
        {102, "120/300 done (40%), 3 refused, 12.5 files/s, 1:15 elapsed, 0:14 left, reading ...s/2019/page-0123.tif"},
        // Too narrow for the path beside every figure: the elapsed time gives way.
        {80, "120/300 done (40%), 3 refused, 12.5 files/s, 0:14 left, reading ...age-0123.tif"},
        {79, "120/300 done (40%), 3 refused, 12.5 files/s, 1:15 elapsed, 0:14 left"},
        {60, "120/300 done (40%), 3 refused, 12.5 files/s, 0:14 left"},
        {48, "120/300 done (40%), 3 refused, 0:14 left"},
        {32, "120/300 done (40%), 3 refused"},
        {20, "120/300 done (40%)"},
        {10, "120/300 d"},
        {1, ""},
        {0, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ProgressLine(f, c.columns), c.line) << c.columns << " columns";

    // Whatever the figures and the width, nothing reaches the last column,
    // no control character is shown, and no UTF-8 character is cut.
    const std::string paths[] = {"", "a.tif", std::string(300, 'x') + ".tif", "tab\tline\nend\r.tif",
                                 "\xc3\xa9t\xc3\xa9/" + std::string(40, '\xe2') + "/caf\xc3\xa9-\xe6\x97\xa5.tif"};
    for (const std::string &path : paths) {
        for (size_t done : {0, 7, 300}) {
            // Once all files are done none is being read, so the path is empty.
            f.reading = done < f.total ? path : std::string();
            f.done = done;
            for (size_t columns = 0; columns <= 220; ++columns) {
                const std::string line = ProgressLine(f, columns);
                // With 0 columns the limit is 0; plain columns - 1 would wrap round to a huge
                // number and the check would mean nothing.
                ASSERT_LE(line.size(), columns ? columns - 1 : 0) << columns << ": " << line;
                for (size_t i = 0; i < line.size(); ++i)
                    ASSERT_GE((unsigned char)line[i], 0x20) << line;
                const size_t at = line.find("...");
                if (at != std::string::npos && at + 3 < line.size()) {
                    // Bytes of the form 10xxxxxx continue a UTF-8 character. One straight after
                    // the dots would mean that the path was cut in the middle of a letter, such as
                    // between the C3 and A9 of an accented e.
                    ASSERT_NE((unsigned char)line[at + 3] & 0xC0, 0x80) << line;
                }
            }
        }
    }
}

TEST(ProgressLine, RateOverTheLastSecondsNotSinceTheStart)
{
    // Each case runs at one rate and then at another, and expects the second. In "slowed down",
    // 240 files in 4 s and 20 in the next 10 s average 18.6 files/s since the start, but 2 is
    // wanted. The shortest second phase lasts 6 s, so kRateWindowSeconds cannot grow beyond that
    // without failing these cases.
    struct Case {
        const char *name;
        double fastSeconds, fastRate, slowSeconds, slowRate; // samples every 0.1 s
        double rate;
    } cases[] = {
        {"steady", 10, 20, 0, 0, 20},
        {"slowed down: the present pace", 4, 60, 10, 2, 2},
        {"sped up", 10, 1, 6, 30, 30},
        {"nothing finished lately", 3, 10, 6, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RateWindow w;
        double done = 0;
        AddRateSample(&w, 0, 0);
        int ticks = 0;
        // The small margin here and in the next line makes up for the rounding errors of adding
        // 0.1 again and again, which could otherwise drop the last sample or change the rate one
        // sample early.
        for (double t = 0.1; t <= c.fastSeconds + c.slowSeconds + 1e-9; t += 0.1) {
            done += (t <= c.fastSeconds + 1e-9 ? c.fastRate : c.slowRate) * 0.1;
            // done keeps its fraction between rounds, since 2 files/s is just 0.2 per sample; the
            // window is given the nearest whole number.
            AddRateSample(&w, t, (size_t)(done + 0.5));
            ++ticks;
        }
        // The fixed 0.01 is there for the case with rate 0, where 5% of the rate would allow no
        // deviation at all.
        EXPECT_NEAR(WindowRate(w), c.rate, c.rate * 0.05 + 0.01);
        // Samples older than the window have to be dropped, or the list would grow for as long as
        // a batch runs.
        EXPECT_LE(w.samples.size(), (size_t)(kRateWindowSeconds / 0.1) + 2) << ticks;
    }
    // A window without samples must give 0 and not divide by an empty time span.
    RateWindow none;
    EXPECT_EQ(WindowRate(none), 0);
    // Fractions of a second are cut, not rounded, so 59.9 does not become 1:00. Hours appear once
    // there is one: 3661 = 3600 + 60 + 1.
    EXPECT_EQ(ClockDuration(59.9), "0:59");
    EXPECT_EQ(ClockDuration(3599), "59:59");
    EXPECT_EQ(ClockDuration(3661), "1:01:01");
}

// Runs the command on a new pseudo-terminal `columns` wide and returns all it
// showed.
std::string OnPseudoTerminal(const std::vector<std::string> &args, unsigned columns, int *status)
{
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = (unsigned short)columns;
    int fd = -1;
    // The child gets the new terminal as its standard input, output and error, with the size
    // already set, so the program finds the width the test chose.
    pid_t pid = forkpty(&fd, nullptr, nullptr, &size);
    if (pid == 0) {
        std::vector<char *> argv;
        // execv wants pointers to non-const characters but does not write through them. The array
        // has to end with a null pointer.
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached when execv fails. _exit ends the child without flushing the buffers or running
        // the exit handlers it copied from the test process; 127 is the shell's code for a command
        // that was not found.
        _exit(127);
    }
    std::string shown;
    // Without a child there is nothing to read or wait for, and *status keeps the caller's value.
    if (pid < 0)
        return shown;
    char buffer[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        // Gives up after 30 seconds without output, so that a program which hangs does not block
        // here for ever.
        if (poll(&p, 1, 30000) <= 0)
            break;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO once the program has ended
        shown.append(buffer, (size_t)n);
    }
    // Closing comes before waiting: it hangs up the terminal, which by default ends a program that
    // is still running, and waitpid would otherwise wait for it.
    close(fd);
    waitpid(pid, status, 0);
    return shown;
}

TEST(ProgressLine, NoRedrawReachesTheLastColumnOfANarrowTerminal)
{
    // Enough work for a few redraws a tenth of a second apart.
    const std::string src = MakeTempDir("progress-pty");
    // Element 5 is the value of --out-dir, filled in for each width below; an argument added
    // before it moves that index. The long folder name makes the paths too wide for the narrow
    // terminals.
    std::vector<std::string> args = {kQuillTif, "--png", "--jobs", "1", "--out-dir", "", src + "/a-long-folder-name"};
    for (int i = 0; i < 16; ++i)
        Write(src + "/a-long-folder-name/page-number-" + std::to_string(100 + i) + ".tif",
              MakeTiff(MakeTestImage(800, 600, 8, 3, 2, (uint32_t)i), TiffOptions()));
    // One refusal puts that count into the progress line as well, and accounts for the exit code 1
    // and the "16 of 17" expected below.
    Write(src + "/a-long-folder-name/refused.tif", kGif);
    for (unsigned columns : {24u, 41u, 57u, 80u}) {
        SCOPED_TRACE(columns);
        const std::string dir = MakeTempDir("progress-pty-out") + "/out";
        args[5] = dir;
        int status = 0;
        const std::string shown = OnPseudoTerminal(args, columns, &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        // Both streams share the terminal, so the summary marks the end of the progress output,
        // and everything before it is redraws.
        const size_t summary = shown.find("quill-tif: converted 16 of 17 files into ");
        ASSERT_NE(summary, std::string::npos) << shown;
        const std::string progress = shown.substr(0, summary);
        // The line is redrawn in place with carriage returns; a line end would leave old states
        // standing above it.
        EXPECT_EQ(progress.find('\n'), std::string::npos) << progress;
        size_t redraws = 0;
        // Each piece runs from one carriage return to the next, or to the start of the summary.
        // Whatever is written in between counts towards the width, including blanks that cover an
        // older, longer line.
        for (size_t from = 0, cr; (cr = progress.find('\r', from)) != std::string::npos; from = cr + 1) {
            const size_t next = progress.find('\r', cr + 1);
            const std::string drawn = progress.substr(cr + 1, (next == std::string::npos ? progress.size() : next) - cr - 1);
            EXPECT_LT(drawn.size(), columns) << "'" << drawn << "'";
            // Counts the pieces that show figures, leaving out those that merely clear the line.
            // Even 24 columns have room for "16/17 done (94%)".
            redraws += drawn.find("done (") != std::string::npos ? 1 : 0;
        }
        // With fewer redraws the width checks above would have had next to nothing to look at and
        // would prove little.
        EXPECT_GE(redraws, 2u) << progress;
    }
}

} // namespace
