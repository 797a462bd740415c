// What quill-tif says about a file, line for line: the one-file form's
// refusals with their cause, its notes on a file imported with proportions
// that differ or with more images than the one imported, and --info's block
// for each file with the exit status of an import.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/fixtures/encoders.h"
#include "tests/fixtures/images.h"
#include "tests/fixtures/run_command.h"
#include "tests/fixtures/tiff_writer.h"

namespace {

// The macro must expand to a string literal, since the path is joined to it at compile time. It
// also has to be absolute: the command changes into the inputs' folder before it starts the
// program, and a relative path would then be looked up there.
const std::string kQuillTif = QUILL_BINARY_DIR "/host/quill-tif";

// Each call fills a writer of its own, so no entry or directory leaks from one input into the
// next. The callback only describes the file; the bytes are made by the writer's Build once it has
// returned.
std::vector<uint8_t> Build(const std::function<void(TiffWriter &)> &make)
{
    TiffWriter w;
    make(w);
    return w.Build();
}

// The entries of a small 8-bit grey image in one strip.
TiffWriter &Grey(TiffWriter &w, uint32_t width = 4, uint32_t length = 2)
{
    // One byte per pixel makes the strip width * length bytes, 8 for the default 4 x 2. Neither a
    // compression nor a resolution is given, which is why the expected texts say "compression 1,
    // none" and "none given (taken as 300 x 300 dpi)", and why these files import with
    // unitsPerInch 300.
    w.Long(256, width).Long(257, length).Short(258, 8).Short(262, 1);
    // The writer is handed back so that a caller can go on adding entries to the same directory,
    // as the masked page does with its resolutions.
    return w.Strips({std::vector<uint8_t>((size_t)width * length, 0x5A)});
}

// A folder of inputs, one of each kind the rows name, readable by anyone (the
// unreadable row runs as another user).
std::string MakeInputs()
{
    // Every call makes a new folder. The one-file test leaves its out.wmf in the folder it runs
    // in, so the --info test can list its own folder and find the inputs alone.
    const std::string src = MakeTempDir("info-src");
    // The row run as another user must be refused because of the file's own mode. If the folder
    // could not be entered, the test would no longer show that.
    chmod(src.c_str(), 0755);
    // A failed write is recorded under the file's name and the remaining inputs are still made, so
    // one bad input does not hide the others.
    auto write = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
        EXPECT_TRUE(WriteFileBytes(src + "/" + name, bytes)) << name;
    };
    // 20 rows at 10 per strip give the "2 strips of 10 rows" expected later. Drawn one unit per
    // pixel, 204 x 98 dpi comes out at 98 / 204 = 0.48 of its height, the 48% in the notes.
    TiffOptions fax;
    fax.compression = 2;
    fax.encoder = EncodeModifiedHuffman;
    fax.rowsPerStrip = 10;
    fax.xResNum = 204;
    fax.yResNum = 98;
    write("fax.tif", MakeTiff(MakeTestImage(300, 20, 1, 1, 0), fax));
    // Only the compression and its encoder differ from the fax page, so a difference between the
    // two --info blocks, other than name and file size, comes from the compression alone.
    TiffOptions g4 = fax;
    g4.compression = 4;
    g4.encoder = EncodeGroup4;
    write("g4.tif", MakeTiff(MakeTestImage(300, 20, 1, 1, 0), g4));
    // This is the big-endian input, which the kind line has to report. Its 40 rows at 8 per strip
    // make 5 strips, and it has three samples per pixel, so the depth line lists 8 three times. No
    // resolution is set here: the 72 x 72 dpi expected for it comes with the options' defaults.
    TiffOptions lzw;
    lzw.compression = 5;
    lzw.encoder = EncodeLzw;
    lzw.rowsPerStrip = 8;
    lzw.predictor = 2;
    lzw.order = ByteOrder::kBig;
    write("rgb.tif", MakeTiff(MakeTestImage(60, 40, 8, 3, 2), lzw));
    // A transparency mask first, then a 204 x 98 dpi page.
    write("masked.tif", Build([](TiffWriter &w) {
              // The mask is 8 pixels wide and the page 4, so the bounds 0 0 4 2 show which of the
              // two was imported. The mask is not counted as an image either: the row expects a
              // note on the proportions but none on further images.
              w.Dir().Long(254, 4).Long(256, 8).Long(257, 2).Short(258, 1).Short(262, 4).Strips({{0, 0, 0, 0}});
              Grey(w.Dir()).Rational(282, 204, 1).Rational(283, 98, 1);
          }));
    // A ResolutionUnit before the resolutions: they are taken as they stand.
    write("unit-first.tif",
          Build([](TiffWriter &w) { Grey(w.Dir()).Short(296, 3).Rational(282, 80, 1).Rational(283, 40, 1); }));
    // These directories carry no NewSubfileType, so --strict imports the first and merely notes
    // the others. The fax pages below differ in having that entry, and --strict refuses them.
    write("pages.tif", Build([](TiffWriter &w) {
              for (int i = 0; i < 3; ++i)
                  Grey(w.Dir());
          }));
    // The page is marked by the entry 254 with the value 2, set before Grey adds the rest. One row
    // of 1728 pixels is enough, because the rows using this file look at the page list and the
    // refusal, not at the picture.
    write("fax-pages.tif", Build([](TiffWriter &w) {
              for (int i = 0; i < 4; ++i)
                  Grey(w.Dir().Long(254, 2), 1728, 1);
          }));
    // A document of three pages (NewSubfileType 2) of 4, 6 and 8 pixels, with a
    // reduced-resolution image after the first.
    write("doc.tif", Build([](TiffWriter &w) {
              // The widths differ so that the bounds tell which page was read. Page 2 is directory
              // 3 and gives 0 0 6 2; page 3 is directory 4 and gives 0 0 8 2.
              Grey(w.Dir().Long(254, 2), 4);
              // This directory makes page numbers and directory numbers part ways: the file has 4
              // directories but 3 images, and asking for page 4 is refused rather than answered
              // with the fourth directory.
              Grey(w.Dir().Long(254, 1), 2, 1);
              Grey(w.Dir().Long(254, 2), 6);
              Grey(w.Dir().Long(254, 2), 8);
          }));
    // Deflate, which only the extended reading reads.
    write("deflate.tif", Build([](TiffWriter &w) {
              // Grey is not used here because it stores its strip uncompressed. The entries are
              // the same apart from Compression 8, and the strip unpacks to the 8 bytes that 4 x 2
              // pixels need.
              w.Dir().Long(256, 4).Long(257, 2).Short(258, 8).Short(259, 8).Short(262, 1);
              w.Strips({EncodeZlib(std::vector<uint8_t>(8, 0x5A), 6)});
          }));
    // Three pages, the second in JPEG 2000, which the walk refuses as it passes.
    write("jp2-page.tif", Build([](TiffWriter &w) {
              Grey(w.Dir().Long(254, 2));
              // The strip is plain grey data, not JPEG 2000; the expected refusal names the
              // compression value, not damaged data. Asked for as page 2, this directory is itself
              // at fault. On the way to page 3 the message has to name directory 2, so that page 3
              // is not blamed.
              Grey(w.Dir().Long(254, 2).Short(259, 34712));
              Grey(w.Dir().Long(254, 2));
          }));
    write("tiled.tif", Build([](TiffWriter &w) {
              // The file has no tile data, only entries describing four tiles of 256 x 256 for 512
              // x 512 pixels. It is used with --strict, where two things could be refused, tiles
              // and JPEG; the expected message names the compression, which fixes the order of
              // those checks.
              w.Dir().Long(256, 512).Long(257, 512).Shorts(258, {8, 8, 8}).Short(259, 7).Short(262, 6);
              w.Short(277, 3).Long(322, 256).Long(323, 256).Longs(324, {0, 0, 0, 0}).Longs(325, {1, 1, 1, 1});
          }));
    write("tiled-lzw.tif", Build([](TiffWriter &w) {
              // With LZW, which --strict accepts in rgb.tif, the tiles are what remains to be
              // refused. The extended reading gets past that and finds each tile to be a single
              // byte at offset 0, the start of the file itself, so it must report damaged data.
              w.Dir().Long(256, 512).Long(257, 512).Short(258, 8).Short(259, 5).Short(262, 1);
              w.Long(322, 256).Long(323, 256).Longs(324, {0, 0, 0, 0}).Longs(325, {1, 1, 1, 1});
          }));
    write("deep.tif", Build([](TiffWriter &w) {
              // 4 x 2 pixels of two bytes each fill 16 bytes, so the strip is complete and the
              // extended reading can import it. The strict refusal is then about the depth alone.
              w.Dir().Long(256, 4).Long(257, 2).Short(258, 16).Short(262, 1).Strips({std::vector<uint8_t>(16, 0)});
          }));
    write("cmyk.tif", Build([](TiffWriter &w) {
              // Four samples of 8 bits for 2 x 2 pixels take 16 bytes. Both readings refuse this
              // file, but with different codes: --strict gives TIF_ERR_FORMAT and the extended
              // reading TIF_ERR_DEPTH, and neither offers the other as a way out.
              w.Dir().Long(256, 2).Long(257, 2).Shorts(258, {8, 8, 8, 8}).Short(262, 5);
              w.Strips({std::vector<uint8_t>(16, 0)}).Short(277, 4);
          }));
    // A bare 16-byte BigTIFF header: version 43, offsets of 8 bytes, and a first directory at 16,
    // which is where the file ends. The refusal has to come from the version number, before any
    // directory is looked for.
    write("big.tif", {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0});
    // These are 11 bytes, the size that the --info block for this file states literally;
    // lengthening the array means changing that text too.
    write("photo.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0});
    // An empty folder with a TIFF file's name: the name must not be enough to have it opened as a
    // file.
    mkdir((src + "/folder.tif").c_str(), 0755);
    write("locked.tif", Build([](TiffWriter &w) { Grey(w.Dir()); }));
    // The mode is cleared after the write, since a file without permissions could not be opened
    // for writing by an ordinary user.
    chmod((src + "/locked.tif").c_str(), 0);
    return src;
}

// Runs quill-tif in the inputs' folder; the unreadable file needs a user the
// permissions hold for, which root is not.
CommandResult QuillTif(const std::string &src, const std::string &args, bool asAnotherUser = false)
{
    // Only root needs the switch to another user. Anyone else is already stopped by the file's
    // mode, so the flag then changes nothing.
    const std::string program = asAnotherUser && geteuid() == 0 ? AsNobody(kQuillTif) : kQuillTif;
    // Running inside the folder keeps the names in the messages short and fixed, "none.tif" rather
    // than a temporary path that changes with each run. Relative outputs such as out.wmf land
    // among the inputs for the same reason. The paths are not quoted for the shell, so they must
    // not contain blanks.
    return RunCommand("cd " + src + " && " + program + " " + args, MakeTempDir("info-run"));
}

// The kind line of a TIFF file of the inputs, with its size as written.
std::string Kind(const std::string &src, const std::string &name, const char *endian)
{
    // The size is read from the disk, so a change in how the writer lays out a file does not break
    // the expected text. The byte order is passed in by the caller instead, because it is one of
    // the things being checked.
    struct stat st;
    EXPECT_EQ(stat((src + "/" + name).c_str(), &st), 0) << name;
    return std::string("  kind: TIFF, ") + endian + "-endian, " + std::to_string(st.st_size) + " bytes\n";
}

// Whether the unreadable row can be run: as root a file's permissions do not
// hold, so it runs as nobody, who must be able to reach the program.
bool UnreadableRowRuns(std::string *why)
{
    if (geteuid() != 0)
        return true;
    // The build folder may lie below a directory that nobody cannot enter. Starting the program
    // with --version tells that apart from the refusal the row is about, as it needs none of the
    // inputs.
    CommandResult r = RunCommand(AsNobody(kQuillTif) + " --version", MakeTempDir("info-probe"));
    *why = "running as root, and nobody cannot run quill-tif through setpriv";
    // The reason is filled in whatever the outcome, but the caller prints it only when the result
    // is false.
    return r.exitCode == 0;
}

// Each of the three is the fixed front part of a message, and a row appends the detail. The
// one-file form prints the whole on stderr after the file's name, --info on its import line. They
// are char arrays, and two of those cannot be added, so a row wraps one operand in std::string
// first.
const char kFormat[] = "TIF_ERR_FORMAT (5309): the file is truncated, malformed or of a kind this filter does not read: ";
const char kParam[] = "TIF_ERR_PARAM (5301): an argument is missing or unusable, or the file cannot be opened: ";
const char kCompression[] = "TIF_ERR_COMPRESSION (5341): the compression or predictor is not supported: ";

TEST(HostMessages, OneFileFormSaysWhyAndNotes)
{
    const std::string src = MakeInputs();
    // The flag comes last and has a default, so a single row has to mention it. The texts are
    // std::string because many are put together from the shared prefixes at run time.
    struct Case {
        const char *name;
        std::string args;
        int exitCode;
        std::string out, err;
        bool asAnotherUser = false;
    } cases[] = {
        {"missing", "none.tif out.wmf", 1, "", std::string("quill-tif: none.tif: ") + kParam + "No such file or directory\n"},
        // A folder is bad usage in the one-file form; --info takes its TIFF
        // files, as --out-dir does, and this one has none.
        {"a folder", "--info folder.tif", 2, "",
         "quill-tif: folder.tif holds no .tif or .tiff file (--recursive descends into subfolders)\n"
         "Try 'quill-tif --help' for more information.\n"},
        {"unreadable", "locked.tif /tmp/quill-info-locked.wmf", 1, "",
         std::string("quill-tif: locked.tif: ") + kParam + "Permission denied\n", true},
        {"not a TIFF", "photo.jpg out.wmf", 1, "",
         "quill-tif: photo.jpg: TIF_ERR_NOT_TIFF (5307): the file does not begin with a TIFF byte-order mark: not a "
         "TIFF at all (it looks like a JPEG image)\n"},
        {"BigTIFF", "big.tif out.wmf", 1, "",
         "quill-tif: big.tif: TIF_ERR_VERSION (5342): the TIFF version number is not 42: BigTIFF (version 43)\n"},
        {"tiled JPEG read strictly: the compression comes first", "--strict tiled.tif out.wmf", 1, "",
         std::string("quill-tif: tiled.tif: ") + kCompression + "compression 7, JPEG; without --strict it is read\n"},
        // The baseline's refusals, and what the extended reading makes of the same files.
        {"tiled", "--strict tiled-lzw.tif out.wmf", 1, "",
         std::string("quill-tif: tiled-lzw.tif: ") + kFormat + "tiled (TileWidth 256, TileLength 256); without --strict it is read\n"},
        {"tiled, extended: its tiles are no LZW data", "tiled-lzw.tif out.wmf", 1, "",
         std::string("quill-tif: tiled-lzw.tif: ") + kFormat + "its strip data is cut short or damaged\n"},
        {"16 bits", "--strict deep.tif out.wmf", 1, "",
         "quill-tif: deep.tif: TIF_ERR_DEPTH (5343): the samples per pixel or bits per sample are not supported: 16 "
         "bits per sample; without --strict it is read\n"},
        {"16 bits, extended", "deep.tif out.wmf", 0, "out.wmf: bounds 0 0 4 2, unitsPerInch 300\n", ""},
        {"CMYK", "--strict cmyk.tif out.wmf", 1, "",
         std::string("quill-tif: cmyk.tif: ") + kFormat + "4 samples per pixel, CMYK\n"},
        {"CMYK, extended", "cmyk.tif out.wmf", 1, "",
         "quill-tif: cmyk.tif: TIF_ERR_DEPTH (5343): the samples per pixel or bits per sample are not supported: 4 "
         "samples of 8 bits\n"},
        {"a page of a multi-page fax, read strictly", "--strict fax-pages.tif out.wmf", 1, "",
         std::string("quill-tif: fax-pages.tif: ") + kFormat + "one page of a multi-page document (NewSubfileType 2); without --strict it is read\n"},
        {"a mask before the page: the page's proportions", "masked.tif out.wmf", 0,
         "out.wmf: bounds 0 0 4 2, unitsPerInch 204\n",
         "quill-tif: masked.tif: note: the image has 204 x 98 dpi, but unscaled it is drawn one unit per pixel, so it "
         "comes out at 48% of its proper height; --scale --device-dpi 204 keeps its proportions\n"},
        {"a unit before the resolutions: as the filter reads them", "unit-first.tif out.wmf", 0,
         "out.wmf: bounds 0 0 4 2, unitsPerInch 80\n",
         "quill-tif: unit-first.tif: note: the image has 80 x 40 dpi, but unscaled it is drawn one unit per pixel, so "
         "it comes out at 50% of its proper height; --scale --device-dpi 80 keeps its proportions\n"},
        {"three images", "pages.tif out.wmf", 0, "out.wmf: bounds 0 0 4 2, unitsPerInch 300\n",
         "quill-tif: pages.tif: note: the file holds 3 images; only the first (directory 1) was imported; --page N "
         "imports image N, and --all-pages with --out-dir every one\n"},
        {"three images, strictly: the way to the others", "--strict pages.tif out.wmf", 0,
         "out.wmf: bounds 0 0 4 2, unitsPerInch 300\n",
         "quill-tif: pages.tif: note: the file holds 3 images; only the first (directory 1) was imported; without "
         "--strict, --page N imports image N, and --all-pages with --out-dir every one\n"},
        {"page 2 of a document: the reduced image not counted", "--page 2 doc.tif out.wmf", 0,
         "out.wmf: bounds 0 0 6 2, unitsPerInch 300\n",
         "quill-tif: doc.tif: note: the file holds 3 images; image 2 (directory 3) was imported; --page N imports "
         "image N, and --all-pages with --out-dir every one\n"},
        {"the last page", "--page=3 doc.tif out.wmf", 0, "out.wmf: bounds 0 0 8 2, unitsPerInch 300\n",
         "quill-tif: doc.tif: note: the file holds 3 images; image 3 (directory 4) was imported; --page N imports "
         "image N, and --all-pages with --out-dir every one\n"},
        {"a page beyond the document", "--page 4 doc.tif out.wmf", 1, "",
         std::string("quill-tif: doc.tif: ") + kFormat + "the file holds 3 images, so there is no image 4\n"},
        {"a page the walk refuses", "--page 2 jp2-page.tif out.wmf", 1, "",
         std::string("quill-tif: jp2-page.tif: ") + kCompression +
             "compression 34712, JPEG 2000\n"},
        {"a page after it: the page is not at fault", "--page 3 jp2-page.tif out.wmf", 1, "",
         std::string("quill-tif: jp2-page.tif: ") + kCompression +
             "directory 2, read on the way to image 3: compression 34712, JPEG 2000\n"},
        {"a document read strictly", "--strict doc.tif out.wmf", 1, "",
         std::string("quill-tif: doc.tif: ") + kFormat +
             "one page of a multi-page document (NewSubfileType 2); without --strict it is read\n"},
    };
    std::string why;
    // Asked once before the loop, since the answer is the same for every row and the probe starts
    // a process.
    const bool unreadableRuns = UnreadableRowRuns(&why);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asAnotherUser && !unreadableRuns) {
            // Skipping through the test framework would leave the function and drop the rows that
            // follow, so the row is reported by hand and passed over.
            printf("[ skipped ] %s: %s\n", c.name, why.c_str());
            continue;
        }
        CommandResult r = QuillTif(src, c.args, c.asAnotherUser);
        EXPECT_EQ(r.exitCode, c.exitCode);
        // Both streams are compared whole. A successful import puts its bounds line on stdout and
        // its notes on stderr, so a note that strays to the other stream, or one too many, fails
        // the row.
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(HostInfo, DescribesEachFileAndWritesNothing)
{
    const std::string src = MakeInputs();
    // What the fax page is, whatever the options of its import.
    const std::string fax = "fax.tif:\n" + Kind(src, "fax.tif", "little") +
                            "  directory: 1 of 1\n"
                            "  size: 300 x 20 pixels\n"
                            "  depth: 1 bit per sample, 1 sample per pixel, WhiteIsZero\n"
                            "  compression: 2, CCITT Modified Huffman\n"
                            "  layout: 2 strips of 10 rows\n"
                            "  resolution: 204 x 98 dpi\n"
                            "  images: 1 in 1 directory\n";
    // The page list is the same for the strict and the extended row: --strict changes whether the
    // file converts, not what is said about its pages.
    std::string faxPages = "  pages: 4 (directories 1, 2, 3, 4)\n";
    // Pages are numbered from 1, as --page counts them.
    for (int i = 1; i <= 4; ++i)
        faxPages += "    page " + std::to_string(i) +
                    ": 1728 x 1 pixels, 8 bits per sample, 1 sample per pixel, BlackIsZero, compression 1, none\n";
    // In the scaled row the fax page is measured at 96 units per inch: 300 * 96 / 204 = 141.2
    // gives 141 and 20 * 96 / 98 = 19.6 gives 19, so fractions are dropped. Its proportions are
    // kept that way, and the note about them is absent. Where several files are named, one refusal
    // is enough for exit status 1, yet each file still gets its block.
    struct Case {
        const char *name;
        std::string args;
        int exitCode;
        std::string out;
        const char *err;
    } cases[] = {
        {"a fax page", "--info fax.tif", 0,
         fax +
         "  import: converts: bounds 0 0 300 20, unitsPerInch 204\n"
         "  note: the image has 204 x 98 dpi, but unscaled it is drawn one unit per pixel, so it comes out at 48% of "
         "its proper height; --scale --device-dpi 204 keeps its proportions\n",
         ""},
        {"scaled, as an import with the same options", "--scale --info fax.tif", 0,
         fax +
         "  import: converts: bounds 0 0 141 19, unitsPerInch 96\n",
         ""},
        {"five kinds, one refused, read strictly", "--strict --info rgb.tif pages.tif tiled.tif photo.jpg none.tif", 1,
         "rgb.tif:\n"
         + Kind(src, "rgb.tif", "big") +
         "  directory: 1 of 1\n"
         "  size: 60 x 40 pixels\n"
         "  depth: 8, 8, 8 bits per sample, 3 samples per pixel, RGB\n"
         "  compression: 5, LZW\n"
         "  layout: 5 strips of 8 rows\n"
         "  resolution: 72 x 72 dpi\n"
         "  images: 1 in 1 directory\n"
         "  import: converts: bounds 0 0 60 40, unitsPerInch 72\n"
         "pages.tif:\n"
         + Kind(src, "pages.tif", "little") +
         "  directory: 1 of 3\n"
         "  size: 4 x 2 pixels\n"
         "  depth: 8 bits per sample, 1 sample per pixel, BlackIsZero\n"
         "  compression: 1, none\n"
         "  layout: 1 strip\n"
         "  resolution: none given (taken as 300 x 300 dpi)\n"
         "  images: 3 in 3 directories\n"
         "  pages: 3 (directories 1, 2, 3)\n"
         "    page 1: 4 x 2 pixels, 8 bits per sample, 1 sample per pixel, BlackIsZero, compression 1, none\n"
         "    page 2: 4 x 2 pixels, 8 bits per sample, 1 sample per pixel, BlackIsZero, compression 1, none\n"
         "    page 3: 4 x 2 pixels, 8 bits per sample, 1 sample per pixel, BlackIsZero, compression 1, none\n"
         "  import: converts: bounds 0 0 4 2, unitsPerInch 300\n"
         "  note: the file holds 3 images; only the first (directory 1) was imported; without --strict, --page N imports "
         "image N, "
         "and --all-pages with --out-dir every one\n"
         "tiled.tif:\n"
         + Kind(src, "tiled.tif", "little") +
         "  directory: 1 of 1\n"
         "  size: 512 x 512 pixels\n"
         "  depth: 8, 8, 8 bits per sample, 3 samples per pixel, YCbCr\n"
         "  compression: 7, JPEG\n"
         "  layout: tiled, 256 x 256 tiles\n"
         "  resolution: none given (taken as 300 x 300 dpi)\n"
         "  images: 1 in 1 directory\n"
         "  import: " + std::string(kCompression) + "compression 7, JPEG; without --strict it is read\n"
         "photo.jpg:\n"
         "  kind: not a TIFF (it looks like a JPEG image), 11 bytes\n"
         "  import: TIF_ERR_NOT_TIFF (5307): the file does not begin with a TIFF byte-order mark: not a TIFF at all "
         "(it looks like a JPEG image)\n"
         "none.tif:\n"
         "  kind: cannot be opened: No such file or directory\n"
         "  import: " + kParam + "No such file or directory\n",
         ""},
        {"a Group 4 page, which needs the extended reading", "--info g4.tif", 0,
         "g4.tif:\n"
         + Kind(src, "g4.tif", "little") +
         "  directory: 1 of 1\n"
         "  size: 300 x 20 pixels\n"
         "  depth: 1 bit per sample, 1 sample per pixel, WhiteIsZero\n"
         "  compression: 4, CCITT Group 4 fax\n"
         "  layout: 2 strips of 10 rows\n"
         "  resolution: 204 x 98 dpi\n"
         "  images: 1 in 1 directory\n"
         "  import: converts: bounds 0 0 300 20, unitsPerInch 204\n"
         "  note: converts with the extended reading; a host that does not ask for it gets TIF_ERR_COMPRESSION\n"
         "  note: the image has 204 x 98 dpi, but unscaled it is drawn one unit per pixel, so it comes out at 48% of "
         "its proper height; --scale --device-dpi 204 keeps its proportions\n",
         ""},
        {"a Group 4 page, read strictly", "--strict --info g4.tif", 1,
         "g4.tif:\n"
         + Kind(src, "g4.tif", "little") +
         "  directory: 1 of 1\n"
         "  size: 300 x 20 pixels\n"
         "  depth: 1 bit per sample, 1 sample per pixel, WhiteIsZero\n"
         "  compression: 4, CCITT Group 4 fax\n"
         "  layout: 2 strips of 10 rows\n"
         "  resolution: 204 x 98 dpi\n"
         "  images: 1 in 1 directory\n"
         "  import: " + std::string(kCompression) +
             "compression 4, CCITT Group 4 fax; without --strict it is read\n",
         ""},
        {"pages of a fax, read strictly", "--strict --info fax-pages.tif", 1,
         "fax-pages.tif:\n"
         + Kind(src, "fax-pages.tif", "little") +
         "  directory: 1 of 4\n"
         "  size: 1728 x 1 pixels\n"
         "  depth: 8 bits per sample, 1 sample per pixel, BlackIsZero\n"
         "  compression: 1, none\n"
         "  layout: 1 strip\n"
         "  resolution: none given (taken as 300 x 300 dpi)\n"
         "  images: 4 in 4 directories\n"
         + faxPages +
         "  import: " + std::string(kFormat) + "one page of a multi-page document (NewSubfileType 2); without --strict it is read\n",
         ""},
        {"pages of a fax: they need the extended reading", "--info fax-pages.tif", 0,
         "fax-pages.tif:\n"
         + Kind(src, "fax-pages.tif", "little") +
         "  directory: 1 of 4\n"
         "  size: 1728 x 1 pixels\n"
         "  depth: 8 bits per sample, 1 sample per pixel, BlackIsZero\n"
         "  compression: 1, none\n"
         "  layout: 1 strip\n"
         "  resolution: none given (taken as 300 x 300 dpi)\n"
         "  images: 4 in 4 directories\n"
         + faxPages +
         "  import: converts: bounds 0 0 1728 1, unitsPerInch 300\n"
         "  note: converts with the extended reading; a host that does not ask for it gets TIF_ERR_FORMAT\n"
         "  note: the file holds 4 images; only the first (directory 1) was imported; --page N imports image N, "
         "and --all-pages with --out-dir every one\n",
         ""},
        {"a document's pages, each as it is, the page asked for described", "--info --page 2 doc.tif", 0,
         "doc.tif:\n"
         + Kind(src, "doc.tif", "little") +
         "  directory: 3 of 4\n"
         "  size: 6 x 2 pixels\n"
         "  depth: 8 bits per sample, 1 sample per pixel, BlackIsZero\n"
         "  compression: 1, none\n"
         "  layout: 1 strip\n"
         "  resolution: none given (taken as 300 x 300 dpi)\n"
         "  images: 3 in 4 directories\n"
         "  pages: 3 (directories 1, 3, 4)\n"
         "    page 1: 4 x 2 pixels, 8 bits per sample, 1 sample per pixel, BlackIsZero, compression 1, none\n"
         "    page 2: 6 x 2 pixels, 8 bits per sample, 1 sample per pixel, BlackIsZero, compression 1, none\n"
         "    page 3: 8 x 2 pixels, 8 bits per sample, 1 sample per pixel, BlackIsZero, compression 1, none\n"
         "  import: converts: bounds 0 0 6 2, unitsPerInch 300\n"
         "  note: converts with the extended reading; a host that does not ask for it gets TIF_ERR_FORMAT\n"
         "  note: the file holds 3 images; image 2 (directory 3) was imported; --page N imports image N, and "
         "--all-pages with --out-dir every one\n",
         ""},
        {"Deflate: it needs the extended reading", "--info deflate.tif", 0,
         "deflate.tif:\n"
         + Kind(src, "deflate.tif", "little") +
         "  directory: 1 of 1\n"
         "  size: 4 x 2 pixels\n"
         "  depth: 8 bits per sample, 1 sample per pixel, BlackIsZero\n"
         "  compression: 8, Deflate\n"
         "  layout: 1 strip\n"
         "  resolution: none given (taken as 300 x 300 dpi)\n"
         "  images: 1 in 1 directory\n"
         "  import: converts: bounds 0 0 4 2, unitsPerInch 300\n"
         "  note: converts with the extended reading; a host that does not ask for it gets TIF_ERR_COMPRESSION\n",
         ""},
        {"a page beyond the document", "--info --page 4 doc.tif", 1,
         "doc.tif:\n"
         + Kind(src, "doc.tif", "little") +
         "  images: 3 in 4 directories\n"
         "  pages: 3 (directories 1, 3, 4)\n"
         "    page 1: 4 x 2 pixels, 8 bits per sample, 1 sample per pixel, BlackIsZero, compression 1, none\n"
         "    page 2: 6 x 2 pixels, 8 bits per sample, 1 sample per pixel, BlackIsZero, compression 1, none\n"
         "    page 3: 8 x 2 pixels, 8 bits per sample, 1 sample per pixel, BlackIsZero, compression 1, none\n"
         "  import: " + std::string(kFormat) + "the file holds 3 images, so there is no image 4\n",
         ""},
        {"no file", "--info", 2, "", "quill-tif: --info wants at least one file\n"},
        {"with --out-dir", "--info --out-dir o fax.tif", 2, "", "quill-tif: --out-dir writes files; --info writes nothing\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult r = QuillTif(src, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        if (c.exitCode == 2) {
            // For bad usage only the first line is compared, newline included, so whatever follows
            // it is left open. Without a newline, find returns npos, adding 1 wraps to 0, and the
            // empty result fails against the expected line.
            EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
        } else {
            // The rows that reach this branch all expect an empty stderr, even those with exit
            // status 1: under --info a refusal belongs to the file's block on stdout.
            EXPECT_EQ(r.err, c.err);
        }
    }
    // Nothing was written beside the inputs.
    CommandResult listing = RunCommand("ls " + src, MakeTempDir("info-ls"));
    // The list must name every input that MakeInputs writes, in the order ls sorts them, so a new
    // input has to be added here as well. A stray out.wmf, or the folder "o" of the --out-dir row,
    // would show up in it.
    EXPECT_EQ(listing.out, "big.tif\ncmyk.tif\ndeep.tif\ndeflate.tif\ndoc.tif\nfax-pages.tif\nfax.tif\nfolder.tif\ng4.tif\njp2-page.tif\nlocked.tif\n"
                           "masked.tif\n"
                           "pages.tif\nphoto.jpg\nrgb.tif\ntiled-lzw.tif\ntiled.tif\nunit-first.tif\n");
}

} // namespace

namespace {

// --info on a folder describes its TIFF files as --out-dir would take them:
// by name, other files left out, and with --recursive its subfolders after.
TEST(HostInfo, AFolderStandsForItsTiffFilesAsTheBatchFormTakesThem)
{
    const std::string src = MakeTempDir("info-folder");
    const std::vector<uint8_t> tiff = MakeTiff(MakeTestImage(6, 4, 8, 1, 0), TiffOptions());
    // b.tif is written before a.TIFF, so the expected order can come from sorting but not from the
    // order of creation. The capitals in a.TIFF check that the extension is matched in either
    // case.
    for (const char *name : {"b.tif", "a.TIFF", "sub/c.tif"}) {
        // The parent is made first for every name, which for the last one adds the subfolder; a
        // folder that already exists is no error.
        std::filesystem::create_directories(std::filesystem::path(src + "/scans/" + name).parent_path());
        ASSERT_TRUE(WriteFileBytes(src + "/scans/" + name, tiff));
    }
    ASSERT_TRUE(WriteFileBytes(src + "/scans/notes.txt", Bytes("not a scan")));
    // A file's block starts with its name at the left edge and all its other lines are indented,
    // so keeping the unindented lines leaves the names in order. They are joined with a blank
    // after each, hence the one at the end of the expected texts.
    auto heads = [](const std::string &out) {
        std::string names;
        for (const std::string &line : Lines(out))
            if (!line.empty() && line[0] != ' ')
                names += line + " ";
        return names;
    };
    CommandResult flat = QuillTif(src, "--info scans");
    EXPECT_EQ(flat.exitCode, 0) << flat.err;
    // The file in the subfolder must be missing here; it appears only in the run with -r below,
    // after the files of the folder itself.
    EXPECT_EQ(heads(flat.out), "scans/a.TIFF: scans/b.tif: ");
    CommandResult deep = QuillTif(src, "--info -r scans");
    EXPECT_EQ(deep.exitCode, 0) << deep.err;
    EXPECT_EQ(heads(deep.out), "scans/a.TIFF: scans/b.tif: scans/sub/c.tif: ");
}

} // namespace
