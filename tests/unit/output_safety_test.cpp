// quill-tif never loses, overwrites or mangles a file: an output naming an
// input or another output is bad usage before anything is written; links and
// devices are written through; failed writes (a full device, a full volume)
// leave nothing new; interrupts on a terminal leave finished outputs and no
// temporary; refused threads still convert; an output that cannot be linked
// is kept aside as a copy. Each row runs the real command and compares every
// entry of its folder before and after.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/encoders.h"
#include "tests/fixtures/images.h"
#include "tests/fixtures/run_command.h"
#include "tests/fixtures/tiff_writer.h"

namespace {

namespace fs = std::filesystem;

const std::string kQuillTif = QUILL_BINARY_DIR "/host/quill-tif";
const std::string kOnPty = QUILL_SOURCE_DIR "/tests/tools/interrupt_on_pty.py";
// A file that starts as a placeable metafile does, which an output may replace.
const std::string kOldWmf = "\xD7\xCD\xC6\x9A an older metafile";
const std::string kOldPng = "\x89PNG\r\n\x1A\n an older picture";

// Every entry below dir by relative name: a file's bytes, "-> TARGET" for a
// link, "<dir>", "<fifo>", "<device>".
typedef std::map<std::string, std::string> Folder;

Folder Snapshot(const std::string &dir)
{
    Folder folder;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().string().substr(dir.size() + 1);
        fs::file_status status = it->symlink_status(ec);
        if (fs::is_symlink(status))
            folder[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(status))
            folder[name] = "<dir>";
        else if (fs::is_fifo(status))
            folder[name] = "<fifo>";
        else if (fs::is_regular_file(status))
            folder[name] = ReadFileText(it->path().string());
        else
            folder[name] = "<device>";
    }
    return folder;
}

std::string Names(const Folder &folder)
{
    std::string names;
    for (const auto &entry : folder)
        names += entry.first + " ";
    return names;
}

std::vector<uint8_t> SmallTiff() { return MakeTiff(MakeTestImage(37, 23, 8, 3, 2), TiffOptions()); }

// The WMF (or the PNG) the command makes of bytes, written as a plain new file.
std::string ReferenceOutput(const std::vector<uint8_t> &tiff, const char *extension = ".wmf")
{
    const std::string dir = MakeTempDir("safety-ref");
    EXPECT_TRUE(WriteFileBytes(dir + "/in.tif", tiff));
    CommandResult r = RunCommand("cd " + dir + " && " + kQuillTif + " --png in.tif ref.wmf", dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadFileText(dir + "/ref" + extension);
}

std::string ReferenceWmf(const std::vector<uint8_t> &tiff) { return ReferenceOutput(tiff); }

// A row: what the folder holds first, the command run in it (after cd), and
// what it must hold after. "WMF" and "PNG" in an expected entry stand for the
// command's WMF and PNG of in.tif, "<any>" for an entry of any content.
struct Row {
    const char *name;
    std::function<void(const std::string &dir)> setUp;
    std::string command;
    int exitCode;
    const char *inStderr;         // a phrase of its standard error ("" for nothing asked)
    std::map<std::string, std::string> changed; // entries that differ after ("" value: gone)
};

void RunRows(const std::vector<Row> &rows, const std::vector<uint8_t> &tiff)
{
    const std::string wmf = ReferenceWmf(tiff), png = ReferenceOutput(tiff, ".png");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string dir = MakeTempDir("safety");
        const std::string logs = MakeTempDir("safety-logs");
        ASSERT_TRUE(WriteFileBytes(dir + "/in.tif", tiff));
        if (row.setUp)
            row.setUp(dir);
        const Folder before = Snapshot(dir);
        CommandResult r = RunCommand("cd " + dir + " && " + Replace(row.command, "QUILL", kQuillTif), logs);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
        EXPECT_NE(r.err.find(row.inStderr), std::string::npos) << r.err;
        Folder expected = before;
        for (const auto &change : row.changed) {
            if (change.second.empty())
                expected.erase(change.first);
            else
                expected[change.first] = change.second == "WMF" ? wmf : change.second == "PNG" ? png : change.second;
        }
        Folder after = Snapshot(dir);
        for (auto &entry : expected)
            if (entry.second == "<any>" && after.count(entry.first))
                after[entry.first] = "<any>";
        EXPECT_EQ(Names(after), Names(expected));
        EXPECT_TRUE(after == expected);
        if (row.exitCode == 2) {
            EXPECT_NE(r.err.find("Try 'quill-tif --help' for more information."), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
}

void Link(const std::string &target, const std::string &path) { fs::create_symlink(target, path); }

TEST(OutputSafety, TheInputIsNeverAnOutput)
{
    const std::vector<Row> rows = {
        {"the input as the output", nullptr, "QUILL in.tif in.tif", 2, "in.tif is the input file in.tif", {}},
        {"another path to the input", nullptr, "QUILL in.tif ./in.tif", 2, "is the input file", {}},
        {"a hard link of the input", [](const std::string &d) { fs::create_hard_link(d + "/in.tif", d + "/hard.tif"); },
         "QUILL in.tif hard.tif", 2, "hard.tif is the input file in.tif", {}},
        {"a symlink to the input", [](const std::string &d) { Link("in.tif", d + "/link.wmf"); },
         "QUILL in.tif link.wmf", 2, "link.wmf is the input file in.tif", {}},
        {"the PNG as the input", nullptr, "QUILL in.tif o.wmf --png=in.tif", 2, "in.tif is the input file", {}},
        {"standard output appending to the input", nullptr, "QUILL in.tif - >>in.tif", 2,
         "standard output is the input file in.tif", {}},
        {"the PNG as the WMF", nullptr, "QUILL in.tif same.out --png=same.out", 2,
         "same.out and same.out name one file", {}},
        {"the PNG as the WMF by another path", nullptr, "QUILL in.tif o.wmf --png=./o.wmf", 2, "name one file", {}},
        {"the PNG as the WMF through a dangling link", [](const std::string &d) { Link("b.wmf", d + "/a.wmf"); },
         "QUILL in.tif a.wmf --png=b.wmf", 2, "a.wmf and b.wmf name one file", {}},
        {"batch: an input in the output folder named NAME.wmf",
         [](const std::string &d) { fs::copy_file(d + "/in.tif", d + "/x.wmf"); }, "QUILL --out-dir . x.wmf in.tif", 2,
         "./x.wmf is the input file x.wmf", {}},
        {"batch: an output linked to another input",
         [](const std::string &d) {
             fs::copy_file(d + "/in.tif", d + "/keep.tif");
             fs::create_directory(d + "/out");
             Link("../keep.tif", d + "/out/in.wmf");
         },
         "QUILL --png --out-dir out in.tif keep.tif", 2, "out/in.wmf is the input file keep.tif", {}},
    };
    RunRows(rows, SmallTiff());
}

// What a person may slip into: a second scan named as the output (as a
// shell's *.tif gives it), a file of theirs that is no metafile, the name of
// another kind of picture, a folder. Each is bad usage before any work unless
// --force lets it through (names of another kind never); what is of the
// output's kind, empty, or missing is written.
TEST(OutputSafety, ASlipCostsNoFile)
{
    auto copyInput = [](const std::string &name) {
        return [name](const std::string &d) {
            fs::create_directories(fs::path(d + "/" + name).parent_path());
            fs::copy_file(d + "/in.tif", d + "/" + name);
        };
    };
    auto write = [](const std::string &name, const std::string &text) {
        return [name, text](const std::string &d) {
            fs::create_directories(fs::path(d + "/" + name).parent_path());
            ASSERT_TRUE(WriteFileBytes(d + "/" + name, Bytes(text)));
        };
    };
    auto folder = [](const std::string &name) {
        return [name](const std::string &d) { fs::create_directories(d + "/" + name); };
    };
    const std::vector<Row> rows = {
        {"two scans given as *.tif", copyInput("scan2.tif"), "QUILL *.tif", 2,
         "quill-tif: scan2.tif is named as a TIFF file, as a scan would be; --force writes the metafile there", {}},
        {"a .tiff name", nullptr, "QUILL in.tif new.TIFF", 2, "new.TIFF is named as a TIFF file", {}},
        {"--force writes over the second scan", copyInput("scan2.tif"), "QUILL --force in.tif scan2.tif", 0, "",
         {{"scan2.tif", "WMF"}}},
        {"a TIFF named .wmf", copyInput("scan.wmf"), "QUILL in.tif scan.wmf", 2,
         "scan.wmf is a TIFF file, not a metafile; --force replaces it", {}},
        {"a file of text named .wmf", write("notes.wmf", "my notes"), "QUILL in.tif notes.wmf", 2,
         "notes.wmf is not a metafile (its first bytes are no WMF's); --force replaces it", {}},
        {"--force replaces it", write("notes.wmf", "my notes"), "QUILL --force in.tif notes.wmf", 0, "",
         {{"notes.wmf", "WMF"}}},
        {"a metafile is replaced", write("old.wmf", kOldWmf), "QUILL in.tif old.wmf", 0, "", {{"old.wmf", "WMF"}}},
        {"a plain metafile too", write("plain.wmf", std::string("\x01\x00\x09\x00\x00\x03", 6) + "rest"),
         "QUILL in.tif plain.wmf", 0, "", {{"plain.wmf", "WMF"}}},
        {"an empty file is replaced", write("empty.wmf", ""), "QUILL in.tif empty.wmf", 0, "", {{"empty.wmf", "WMF"}}},
        {"the PNG over a file that is no PNG", write("notes.png", "my notes"), "QUILL in.tif o.wmf --png=notes.png",
         2, "notes.png is not a PNG picture (its first bytes are no PNG's); --force replaces it", {}},
        {"the PNG beside, over a TIFF", copyInput("o.png"), "QUILL --png in.tif o.wmf", 2,
         "o.png is a TIFF file, not a PNG picture", {}},
        {"the PNG beside, over a PNG", write("o.png", kOldPng), "QUILL --png in.tif o.wmf", 0, "",
         {{"o.wmf", "WMF"}, {"o.png", "PNG"}}},
        // Names of other kinds: a metafile named as a picture is never written.
        {"the metafile named .png", nullptr, "QUILL in.tif o.png", 2,
         "o.png names a PNG picture, but it would get the metafile; --png writes the PNG beside it (--png=o.png "
         "names it)", {}},
        {"the metafile named .jpg", nullptr, "QUILL --force in.tif o.jpg", 2,
         "o.jpg names a JPEG picture, but it would get the metafile, a WMF; name it .wmf", {}},
        {"the metafile named .emf", nullptr, "QUILL in.tif o.EMF", 2, "o.EMF names an EMF metafile", {}},
        {"the PNG named .wmf", nullptr, "QUILL in.tif o.wmf --png=p.wmf", 2,
         "p.wmf names a WMF metafile, but it would get the PNG picture; name it .png", {}},
        // --png: alone, a PNG beside each WMF in both forms; =FILE names it.
        {"--png alone", nullptr, "QUILL --png in.tif sub.wmf", 0, "", {{"sub.wmf", "WMF"}, {"sub.png", "PNG"}}},
        {"--png=FILE", nullptr, "QUILL in.tif o.wmf --png=p.png", 0, "", {{"o.wmf", "WMF"}, {"p.png", "PNG"}}},
        {"--png and a PNG's name apart", nullptr, "QUILL in.tif o.wmf --png o.png", 2,
         "--png takes its FILE joined, as --png=o.png", {}},
        {"batch: --png and a PNG's name apart", nullptr, "QUILL --out-dir o --png out.png in.tif", 2,
         "--png takes no FILE with --out-dir: the pictures are DIR/NAME.png", {}},
        {"--png beside standard output", nullptr, "QUILL --png in.tif - >o.wmf", 2,
         "--png beside standard output has no name; --png=FILE names the PNG", {{"o.wmf", "<any>"}}},
        // Folders.
        {"a folder named with a slash", folder("d"), "QUILL in.tif d/", 2, "d/ is a folder, not a file to write", {}},
        {"a folder named without", folder("d"), "QUILL in.tif d", 2, "d is a folder, not a file to write", {}},
        {"a missing folder named with a slash", nullptr, "QUILL in.tif none/", 2,
         "none/ names a folder, not a file to write", {}},
        {"the PNG a folder", folder("p.png"), "QUILL in.tif o.wmf --png=p.png", 2, "p.png is a folder", {}},
        // The batch form looks at every output before the first file.
        {"batch: an output that is a TIFF", copyInput("out/in.wmf"), "QUILL --out-dir out in.tif", 2,
         "out/in.wmf is a TIFF file, not a metafile; --force replaces it", {}},
        {"batch: --force", copyInput("out/in.wmf"), "QUILL --force -d out in.tif", 0, "", {{"out/in.wmf", "WMF"}}},
        {"batch: a PNG that is no PNG", write("out/in.png", "my notes"), "QUILL --png --out-dir out in.tif", 2,
         "out/in.png is not a PNG picture", {}},
        {"batch: --skip-existing leaves what stands", write("out/in.wmf", "my notes"),
         "QUILL --skip-existing --out-dir out in.tif", 0, "", {}},
        {"batch: an output that is a folder", folder("out/in.wmf"), "QUILL --out-dir out in.tif", 2,
         "out/in.wmf is a folder, not a file to write", {}},
        // A report that cannot be had is found before the first file.
        {"batch: a report in a missing folder", nullptr, "QUILL --report none/r.tsv --out-dir out in.tif", 1,
         "quill-tif: the report cannot be written: none/r.tsv: No such file or directory", {}},
        {"batch: a report that is a folder", folder("r"), "QUILL --report r --out-dir out in.tif", 1,
         "quill-tif: the report cannot be written: r: Is a directory", {}},
        {"batch: a report in the output folder", nullptr, "QUILL --report out/r.tsv --out-dir out in.tif", 0, "",
         {{"out", "<dir>"}, {"out/in.wmf", "WMF"}, {"out/r.tsv", "<any>"}}},
    };
    RunRows(rows, SmallTiff());
}

TEST(OutputSafety, LinksAndDevicesAreWrittenThrough)
{
    const std::vector<uint8_t> tiff = SmallTiff();
    const std::string wmf = ReferenceWmf(tiff);
    const std::vector<Row> rows = {
        {"a symlink: its target gets the metafile, the link stays",
         [](const std::string &d) {
             ASSERT_TRUE(WriteFileBytes(d + "/target.wmf", Bytes(kOldWmf)));
             Link("target.wmf", d + "/link.wmf");
         },
         "QUILL in.tif link.wmf", 0, "", {{"target.wmf", "WMF"}}},
        {"a chain of links into another folder",
         [](const std::string &d) {
             fs::create_directory(d + "/sub");
             ASSERT_TRUE(WriteFileBytes(d + "/sub/c.wmf", Bytes(kOldWmf)));
             Link("sub/b.wmf", d + "/a.wmf");
             Link("c.wmf", d + "/sub/b.wmf");
         },
         "QUILL in.tif a.wmf", 0, "", {{"sub/c.wmf", "WMF"}}},
        {"a link to nothing: the target is made", [](const std::string &d) { Link("made.wmf", d + "/link.wmf"); },
         "QUILL in.tif link.wmf", 0, "", {{"made.wmf", "WMF"}}},
        {"a link that loops", [](const std::string &d) { Link("b.wmf", d + "/a.wmf"), Link("a.wmf", d + "/b.wmf"); },
         "QUILL in.tif a.wmf", 1, "Too many levels of symbolic links", {}},
        {"standard output: the metafile, the status on standard error", nullptr, "QUILL in.tif - >o.wmf", 0,
         "-: bounds 0 0 37 23, unitsPerInch 72", {{"o.wmf", "WMF"}}},
        {"a character device", nullptr, "QUILL in.tif /dev/null", 0, "", {}},
        {"a FIFO: written straight into",
         [](const std::string &d) { ASSERT_EQ(mkfifo((d + "/pipe.wmf").c_str(), 0666), 0); },
         "{ cat pipe.wmf >from-pipe.wmf & } && QUILL in.tif pipe.wmf && wait", 0, "",
         {{"from-pipe.wmf", "WMF"}}},
    };
    RunRows(rows, tiff);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // A file replaced keeps its permissions: a private one stays private.
    const std::string dir = MakeTempDir("safety-mode");
    ASSERT_TRUE(WriteFileBytes(dir + "/in.tif", tiff));
    ASSERT_TRUE(WriteFileBytes(dir + "/private.wmf", Bytes(kOldWmf)));
    ASSERT_EQ(chmod((dir + "/private.wmf").c_str(), 0600), 0);
    CommandResult r = RunCommand("umask 022 && " + kQuillTif + " " + dir + "/in.tif " + dir + "/private.wmf", dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat((dir + "/private.wmf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(ReadFileText(dir + "/private.wmf") == wmf);
}

// A volume of a few hundred KB, mounted for the test; empty when it cannot be.
struct SmallVolume {
    std::string path;
    explicit SmallVolume(const std::string &at, const char *size = "256k")
    {
        fs::create_directory(at);
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0)
            path = at;
    }
    ~SmallVolume()
    {
        if (!path.empty())
            umount(path.c_str());
    }
};

TEST(OutputSafety, FailedWritesLeaveNothingNew)
{
    // Larger than the volume below: about 470 KB of metafile.
    const std::vector<uint8_t> big = MakeTiff(MakeTestImage(400, 400, 8, 3, 2), TiffOptions());
    ASSERT_TRUE(fs::is_character_file("/dev/full")) << "the rows below want the device /dev/full";
    const std::vector<Row> rows = {
        {"a device that is full", nullptr, "QUILL in.tif /dev/full", 1,
         "quill-tif: /dev/full: cannot be written: No space left on device", {}},
        {"standard output on a full device", nullptr, "QUILL in.tif - >/dev/full", 1,
         "standard output: cannot be written: No space left on device", {}},
        {"the PNG on a full device: no WMF either", nullptr, "QUILL in.tif o.wmf --png=/dev/full", 1,
         "No space left on device", {}},
        {"standard output closed by its reader, the PNG not put in place", nullptr,
         "{ QUILL in.tif - --png=o.png; echo $? >status; } | head -c 1 >/dev/null", 0,
         "standard output: cannot be written: Broken pipe", {{"status", "1\n"}}},
        {"the folder is missing", nullptr, "QUILL in.tif gone/o.wmf", 1, "gone/o.wmf: cannot be written: ", {}},
        // A file past the size limit: SIGXFSZ ignored, the write fails with
        // its words and both outputs are undone.
        {"a file past ulimit -f", [](const std::string &d) { fs::create_directory(d + "/o"); },
         "ulimit -f 100 && QUILL --png=o/b.png in.tif o/b.wmf", 1, "o/b.wmf: cannot be written: File too large", {}},
        {"batch: a file past ulimit -f", [](const std::string &d) { fs::create_directory(d + "/o"); },
         "ulimit -f 100 && QUILL --png -d o in.tif", 1, "", {}},
    };
    RunRows(rows, big);

    // The output folder removed while a batch writes there: the files after
    // it are not written, each with the system's reason, and nothing is left.
    {
        SCOPED_TRACE("the output folder removed during a batch");
        const std::string src = MakeTempDir("safety-gone-src");
        std::string inputs;
        // Pages large enough, and enough of them on one job, that the run is
        // still writing when the folder goes, however loaded the machine.
        ASSERT_TRUE(WriteFileBytes(src + "/page.tif", MakeTiff(MakeTestImage(1200, 800, 8, 3, 2), TiffOptions())));
        for (int i = 0; i < 1000; ++i) {
            const std::string name = src + "/p" + std::to_string(i) + ".tif";
            fs::create_hard_link(src + "/page.tif", name);
            inputs += " " + name;
        }
        const std::string parent = MakeTempDir("safety-gone");
        const std::string out = parent + "/out";
        CommandResult r = RunCommand("python3 " + kOnPty + " --remove " + out + " .wmf 20 " + src + "/transcript -- " +
                                         kQuillTif + " --jobs 1 --out-dir " + out + inputs,
                                     MakeTempDir("safety-gone-logs"));
        EXPECT_EQ(r.out, "exit 1 sent 1\n") << r.err;
        const std::string shown = ReadFileText(src + "/transcript");
        EXPECT_NE(shown.find(" not written\r\nnot written, "), std::string::npos) << shown.substr(0, 2000);
        EXPECT_NE(shown.find(" files: cannot be written: No such file or directory\r\n"), std::string::npos);
        EXPECT_TRUE(Snapshot(parent).empty()) << Names(Snapshot(parent));
    }

    const std::string dir = MakeTempDir("safety-full");
    ASSERT_TRUE(WriteFileBytes(dir + "/in.tif", big));
    SmallVolume volume(dir + "/small");
    if (volume.path.empty()) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (not root?): the full-volume rows are not run";
    }
    ASSERT_TRUE(WriteFileBytes(volume.path + "/o.wmf", Bytes(kOldWmf)));
    const std::string logs = MakeTempDir("safety-full-logs");
    for (const char *args : {"in.tif small/o.wmf", "in.tif small/new.wmf", "--out-dir small in.tif"}) {
        SCOPED_TRACE(args);
        const Folder before = Snapshot(dir);
        CommandResult r = RunCommand("cd " + dir + " && " + kQuillTif + " " + args, logs);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE((r.err + r.out).find("No space left on device"), std::string::npos) << r.err << r.out;
        EXPECT_TRUE(Snapshot(dir) == before) << Names(Snapshot(dir));
    }
}

// A batch of a few hundred files on a pseudo-terminal, interrupted once some
// are written: every output there is whole, no temporary is left, an older
// file of a later input is as it was, and the run says where it stopped. For
// the second interrupt, the first file's WMF is a FIFO that nobody reads, so
// that its conversion (its PNG's temporary written) is still in progress.
TEST(OutputSafety, InterruptsLeaveFinishedOutputsAndNoTemporaries)
{
    const std::string src = MakeTempDir("safety-int-src");
    const std::vector<uint8_t> tiff = MakeTiff(MakeTestImage(300, 200, 8, 3, 2), TiffOptions());
    const std::string ref = MakeTempDir("safety-int-ref");
    ASSERT_TRUE(WriteFileBytes(ref + "/in.tif", tiff));
    ASSERT_EQ(RunCommand(kQuillTif + " " + ref + "/in.tif " + ref + "/in.wmf --png=" + ref + "/in.png", ref).exitCode, 0);
    const std::string wmf = ReadFileText(ref + "/in.wmf"), png = ReadFileText(ref + "/in.png");
    const size_t kFiles = 300;
    ASSERT_TRUE(WriteFileBytes(src + "/page.tif", tiff));
    std::string inputs;
    for (size_t i = 1; i <= kFiles; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/p%03zu.tif", i);
        fs::create_hard_link(src + "/page.tif", src + name); // one file, many names
        inputs += " " + src + name;
    }
    struct Case {
        const char *name;
        std::string how; // options of interrupt_on_pty.py
        bool twice;
    } cases[] = {
        {"Ctrl-C", "", false},
        {"SIGTERM", "--term", false},
        {"Ctrl-C twice: ends at once", "--count 2 --gap 0.2", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = MakeTempDir("safety-int");
        ASSERT_TRUE(WriteFileBytes(dir + "/p300.wmf", Bytes(kOldWmf)));
        ASSERT_TRUE(WriteFileBytes(dir + "/notes.txt", Bytes("mine")));
        if (c.twice) {
            ASSERT_EQ(mkfifo((dir + "/p001.wmf").c_str(), 0666), 0);
        }
        CommandResult r = RunCommand("python3 " + kOnPty + " " + c.how + " " + dir + " .png 20 " + dir +
                                         ".transcript -- " + kQuillTif + " --png --jobs 2 --out-dir " + dir + inputs,
                                     MakeTempDir("safety-int-logs"));
        EXPECT_EQ(r.out, c.twice ? "exit 130 sent 2\n" : "exit 130 sent 1\n") << r.err;
        const std::string shown = ReadFileText(dir + ".transcript");
        Folder after = Snapshot(dir);
        EXPECT_EQ(after["p300.wmf"], kOldWmf);
        EXPECT_EQ(after["notes.txt"], "mine");
        if (c.twice) {
            EXPECT_EQ(after["p001.wmf"], "<fifo>");
            EXPECT_EQ(after.count("p001.png"), 0u);
        }
        size_t written = 0;
        for (const auto &entry : after) {
            const std::string &name = entry.first;
            if (name == "p300.wmf" || name == "notes.txt" || (c.twice && name == "p001.wmf"))
                continue;
            ASSERT_EQ(name.size(), 8u) << name; // pNNN.wmf or pNNN.png, never a temporary
            const bool isWmf = name.substr(4) == ".wmf";
            EXPECT_TRUE(entry.second == (isWmf ? wmf : png)) << name;
            EXPECT_EQ(after.count(name.substr(0, 4) + (isWmf ? ".png" : ".wmf")), 1u) << name; // both or neither
            written += isWmf ? 1 : 0;
        }
        EXPECT_GE(written, 19u);
        EXPECT_LT(written, kFiles - 1);
        if (!c.twice) {
            // The progress line is wiped, then the summary counts what was written.
            const std::string head = "quill-tif: interrupted after " + std::to_string(written) + " of 300 files; "
                                     "converted " + std::to_string(written) + " into " + dir + "\r\n";
            const size_t at = shown.find(head);
            ASSERT_NE(at, std::string::npos) << shown.substr(shown.size() > 400 ? shown.size() - 400 : 0);
            EXPECT_EQ(shown.substr(at - 2, 2), " \r");
            const std::string rest = shown.substr(at + head.size());
            EXPECT_EQ(rest.rfind("quill-tif: finished in ", 0), 0u) << rest;
            EXPECT_EQ(rest.find("\r\n"), rest.size() - 2) << rest;
        } else {
            EXPECT_NE(shown.find("\r\nquill-tif: interrupted\r\n"), std::string::npos)
                << shown.substr(shown.size() > 400 ? shown.size() - 400 : 0);
            EXPECT_EQ(shown.find("quill-tif: interrupted after"), std::string::npos);
        }
    }
}

// Seven files at once onto a volume with room for four of their metafiles:
// a recording the volume refuses gives its room back and is written whole at
// its end, one at a time, so four are converted every time, each whole, the
// rest not written for want of room, and nothing is left beside them.
TEST(OutputSafety, AFullVolumeTakesAsManyAsFitWhenSeveralRecordAtOnce)
{
    // About 1.26 MB of metafile each, written to the file every 256 KB.
    const std::vector<uint8_t> big = MakeTiff(MakeTestImage(700, 600, 8, 3, 2), TiffOptions());
    const std::string wmf = ReferenceWmf(big);
    const std::string dir = MakeTempDir("safety-jobs");
    std::string inputs;
    ASSERT_TRUE(WriteFileBytes(dir + "/page.tif", big));
    for (int i = 1; i <= 7; ++i) {
        fs::create_hard_link(dir + "/page.tif", dir + "/p" + std::to_string(i) + ".tif");
        inputs += " " + dir + "/p" + std::to_string(i) + ".tif";
    }
    SmallVolume volume(dir + "/small", "6m");
    if (volume.path.empty()) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (not root?)";
    }
    ASSERT_LT(4 * wmf.size(), 6u << 20);
    ASSERT_GT(5 * wmf.size(), 6u << 20);
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        for (const auto &entry : Snapshot(volume.path))
            fs::remove(volume.path + "/" + entry.first);
        CommandResult r = RunCommand(kQuillTif + " --jobs 7 --out-dir " + volume.path + inputs, dir);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.out.rfind("quill-tif: converted 4 of 7 files into " + volume.path + ", 3 not written\n"
                              "not written, 3 files: cannot be written: No space left on device\n", 0), 0u)
            << r.out;
        const Folder written = Snapshot(volume.path);
        EXPECT_EQ(written.size(), 4u) << Names(written);
        for (const auto &entry : written)
            EXPECT_TRUE(entry.second == wmf) << entry.first;
    }
}

// The one-file form interrupted while its PNG's temporary waits for the WMF
// to go into a FIFO that nobody reads: the temporary goes, nothing is written.
TEST(OutputSafety, AnInterruptedConversionLeavesNothing)
{
    const std::string dir = MakeTempDir("safety-int-one");
    ASSERT_TRUE(WriteFileBytes(dir + "/in.tif", SmallTiff()));
    ASSERT_EQ(mkfifo((dir + "/pipe.wmf").c_str(), 0666), 0);
    const Folder before = Snapshot(dir);
    CommandResult r = RunCommand("python3 " + kOnPty + " " + dir + " .tmp 1 " + dir + ".transcript -- " + kQuillTif +
                                     " " + dir + "/in.tif " + dir + "/pipe.wmf --png=" + dir + "/o.png",
                                 MakeTempDir("safety-int-one-logs"));
    EXPECT_EQ(r.out, "exit 130 sent 1\n") << r.err;
    EXPECT_NE(ReadFileText(dir + ".transcript").find("quill-tif: interrupted\r\n"), std::string::npos);
    EXPECT_TRUE(Snapshot(dir) == before) << Names(Snapshot(dir));
}

// An existing output that cannot be hard-linked (FAT and exFAT volumes, many
// network shares, another user's file in a shared folder) is kept aside as a
// copy while it is replaced, and replaced all the same. Here nobody replaces
// root's files in a folder every user may write to: fs.protected_hardlinks=1
// refuses a link to a file its user neither owns nor may write.
TEST(OutputSafety, OutputsThatCannotBeLinkedAreReplacedAllTheSame)
{
    if (ReadFileText("/proc/sys/fs/protected_hardlinks") != "1\n" || geteuid() != 0)
        GTEST_SKIP() << "wants root and fs.protected_hardlinks=1, so that nobody may not link root's file";
    const std::vector<uint8_t> tiff = SmallTiff();
    const std::string wmf = ReferenceWmf(tiff);
    const std::string quill = "ASAN_OPTIONS=detect_leaks=0 " + AsNobody(kQuillTif);
    const struct {
        const char *name;
        std::string args;
        std::vector<std::string> existing;
    } cases[] = {
        {"the WMF", "in.tif o.wmf", {"o.wmf"}},
        {"the WMF and the PNG", "in.tif o.wmf --png=o.png", {"o.wmf", "o.png"}},
        {"in a batch", "--out-dir . in.tif", {"in.wmf"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = MakeTempDir("safety-nolink");
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        ASSERT_TRUE(WriteFileBytes(dir + "/in.tif", tiff));
        for (const std::string &name : c.existing)
            ASSERT_TRUE(WriteFileBytes(dir + "/" + name, Bytes(name.back() == 'f' ? kOldWmf : kOldPng)));
        const std::string logs = MakeTempDir("safety-nolink-logs");
        ASSERT_NE(RunCommand(AsNobody("/bin/ln") + " " + dir + "/in.tif " + dir + "/probe", logs).exitCode, 0)
            << "nobody may link root's file here";
        CommandResult r = RunCommand("cd " + dir + " && " + quill + " " + c.args, logs);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Nothing kept aside is left, and every output is the new one.
        Folder after = Snapshot(dir);
        Folder names = {{"in.tif", ""}};
        for (const std::string &name : c.existing)
            names[name] = "";
        EXPECT_EQ(Names(after), Names(names));
        EXPECT_TRUE(after[c.existing[0]] == wmf);
        if (c.existing.size() > 1) {
            EXPECT_EQ(after[c.existing[1]].substr(0, 4), "\x89PNG");
        }
    }
}

// A file that appears at an output's path after the command found it free is
// never replaced: the output fails and the file is left as it is. A FIFO as
// the PNG holds the conversion after its WMF's temporary is written and
// before anything is put in place, while the file appears.
TEST(OutputSafety, AFileThatAppearsAfterTheCheckIsNeverReplaced)
{
    auto pipe = [](const std::string &name) {
        return [name](const std::string &d) {
            fs::create_directories(fs::path(d + "/" + name).parent_path());
            ASSERT_EQ(mkfifo((d + "/" + name).c_str(), 0666), 0);
        };
    };
    // Runs the command, waits for the temporary of WMF, makes WMF, then
    // reads the FIFO so that the command goes on; its exit status.
    auto racing = [](const std::string &command, const std::string &wmf, const std::string &fifo) {
        return "{ " + command + " & until ls " + wmf + ".*.tmp >/dev/null 2>&1; do sleep 0.01; done; echo theirs >" +
               wmf + "; cat " + fifo + " >/dev/null; wait $!; }";
    };
    const std::vector<Row> rows = {
        {"the one-file form", pipe("pipe.png"), racing("QUILL in.tif new.wmf --png=pipe.png", "new.wmf", "pipe.png"), 1,
         "quill-tif: new.wmf: cannot be put in place: a file appeared there after the command looked; it is left as "
         "it is", {{"new.wmf", "theirs\n"}}},
        {"the batch form with --skip-existing", pipe("out/in.png"),
         racing("QUILL --skip-existing --png -d out in.tif >log", "out/in.wmf", "out/in.png"), 1, "",
         {{"out/in.wmf", "theirs\n"}, {"log", "<any>"}}},
    };
    RunRows(rows, SmallTiff());
}

// A folder among the inputs that cannot be read is named, and the rest is
// converted. Permissions do not bind root, so the command runs as nobody.
TEST(OutputSafety, AnUnreadableFolderIsNamedAndTheRestConverted)
{
    const std::string top = MakeTempDir("safety-unread");
    ASSERT_EQ(chmod(top.c_str(), 0777), 0);
    const std::string src = top + "/scans";
    fs::create_directories(src + "/open");
    fs::create_directories(src + "/locked");
    ASSERT_TRUE(WriteFileBytes(src + "/open/a.tif", SmallTiff()));
    ASSERT_TRUE(WriteFileBytes(src + "/locked/b.tif", SmallTiff()));
    ASSERT_EQ(chmod((src + "/locked").c_str(), 0), 0);
    ASSERT_EQ(chmod(src.c_str(), 0777), 0);
    ASSERT_EQ(chmod((src + "/open").c_str(), 0777), 0);
    const std::string program = geteuid() == 0 ? AsNobody(kQuillTif) : kQuillTif;
    CommandResult r = RunCommand(program + " --recursive --out-dir " + top + "/out " + src, top);
    ASSERT_EQ(chmod((src + "/locked").c_str(), 0755), 0);
    if (r.exitCode == 0 && fs::exists(top + "/out/locked/b.wmf"))
        GTEST_SKIP() << "the folder could be read all the same (permissions do not bind here)";
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, "quill-tif: " + src + "/locked: the folder cannot be read: Permission denied; its files are left out\n");
    EXPECT_EQ(r.out.rfind("quill-tif: converted 1 of 1 file into " + top + "/out, 1 folder not read\n"
                          "folders not read, their files left out:\n    " + src + "/locked: the folder cannot be read: "
                          "Permission denied\n", 0), 0u) << r.out;
    EXPECT_TRUE(fs::exists(top + "/out/open/a.wmf"));
}

// setpriv and prlimit, then the copy of quill-tif that nobody may run.
std::string NobodyPrlimit(int processes)
{
    const std::string asNobody = AsNobody(kQuillTif);
    const size_t program = asNobody.rfind(' ');
    return asNobody.substr(0, program) + " prlimit --nproc=" + std::to_string(processes) + asNobody.substr(program);
}

// The system lets the command start fewer threads than asked, or none beyond
// its own: it converts every file all the same. RLIMIT_NPROC binds a user
// other than root, so the command runs as nobody.
TEST(OutputSafety, RefusedThreadsStillConvertEveryFile)
{
    const std::string dir = MakeTempDir("safety-threads");
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    std::string inputs;
    for (int i = 0; i < 6; ++i) {
        const std::string name = dir + "/f" + std::to_string(i) + ".tif";
        ASSERT_TRUE(WriteFileBytes(name, SmallTiff()));
        inputs += " " + name;
    }
    const std::string wmf = ReferenceWmf(SmallTiff());
    for (int processes : {1, 2, 3}) {
        SCOPED_TRACE(processes);
        const std::string out = dir + "/out" + std::to_string(processes);
        // AddressSanitizer's leak check needs a thread of its own at exit.
        CommandResult r = RunCommand("ASAN_OPTIONS=detect_leaks=0 " + NobodyPrlimit(processes) + " --jobs 4 --out-dir " +
                                         out + inputs,
                                     MakeTempDir("safety-threads-logs"));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.rfind("quill-tif: converted 6 of 6 files into " + out + "\n", 0), 0u) << r.out;
        const Folder written = Snapshot(out);
        EXPECT_EQ(written.size(), 6u) << Names(written);
        for (const auto &entry : written)
            EXPECT_TRUE(entry.second == wmf) << entry.first;
    }
}

} // namespace
