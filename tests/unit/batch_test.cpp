// quill-tif's batch form (--out-dir): which files it writes for mixed good and
// refused inputs and what its summary says, outputs equal to the one-file
// form's, usage errors before any work, an output folder that cannot be had,
// the same files and summary whatever the number of jobs, and a progress line
// only on a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/encoders.h"
#include "tests/fixtures/images.h"
#include "tests/fixtures/run_command.h"
#include "tests/fixtures/tiff_writer.h"

namespace {

// The macro must expand to a string literal, because the path is joined to it by literal
// concatenation. The result goes unquoted into the command lines below, so the build path must
// hold no spaces or shell characters.
const std::string kQuillTif = QUILL_BINARY_DIR "/host/quill-tif";

// The summary without its last line, the run's elapsed time, which must be there.
std::string WithoutElapsed(const std::string &summary)
{
    // The last occurrence is taken, so what follows it runs to the end of the text and can be
    // checked as one line.
    const size_t at = summary.rfind("quill-tif: finished in ");
    // The checks here are EXPECT, not ASSERT: a fatal assertion returns without a value, which a
    // function returning a string cannot do. The early return then keeps substr from being called
    // with npos, which would throw.
    EXPECT_NE(at, std::string::npos) << summary;
    if (at == std::string::npos)
        return summary;
    const std::string last = summary.substr(at);
    // The first newline being the final character proves two things at once: the line is ended,
    // and nothing is printed after it.
    EXPECT_TRUE(last.find('\n') == last.size() - 1 && last.find(" s\n") != std::string::npos) << last;
    return summary.substr(0, at);
}

// The signature alone is what the expected summaries turn on: they refuse these ten bytes as not a
// TIFF and say that they look like a GIF image. The same bytes serve wherever a test needs a file
// that is sure to be refused.
const std::vector<uint8_t> kGif = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};

// The compression code and the encoder are set separately and must agree, since the code is what
// the file declares and the encoder is what packs its strips. The pairs used here are 5 with
// EncodeLzw, 2 with EncodeModifiedHuffman and 32773 with EncodePackBits. Rows need not divide
// evenly: 9 rows at 4 to a strip make strips of 4, 4 and 1.
TiffOptions Compressed(uint32_t compression, StripEncoder encoder, uint32_t rowsPerStrip, uint32_t predictor = 1)
{
    TiffOptions o;
    o.compression = compression;
    o.encoder = encoder;
    o.rowsPerStrip = rowsPerStrip;
    o.predictor = predictor;
    return o;
}

// The inputs the cases name: four good files of different kinds, refusals of
// three result codes, one file too wide to render as a PNG, and a fax page of
// two resolutions.
std::string MakeInputs()
{
    const std::string src = MakeTempDir("batch-src");
    auto write = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
        EXPECT_TRUE(WriteFileBytes(src + "/" + name, bytes)) << name;
    };
    write("grey.tif", MakeTiff(MakeTestImage(37, 23, 8, 1, 1), TiffOptions()));
    // Kept in a variable because cut.tif below is the beginning of this same file.
    const std::vector<uint8_t> lzw = MakeTiff(MakeTestImage(60, 40, 8, 3, 2), Compressed(5, EncodeLzw, 8, 2));
    write("rgb_lzw.tif", lzw);
    write("fax.tif", MakeTiff(MakeTestImage(200, 30, 1, 1, 0), Compressed(2, EncodeModifiedHuffman, 10)));
    write("pal4.tif", MakeTiff(MakeTestImage(21, 9, 4, 1, 3), Compressed(32773, EncodePackBits, 4)));
    write("gif.tif", kGif);
    for (int i = 1; i <= 7; ++i)
        write("bad" + std::to_string(i) + ".tif", kGif);
    // Forty bytes leave room for the 8-byte header but not for the directory, whose 14 entries of
    // 12 bytes need 168. The summary expected for cut.tif quotes that count of 14, so a change in
    // the tags written for the LZW file changes that text too.
    write("cut.tif", std::vector<uint8_t>(lzw.begin(), lzw.begin() + 40));
    // One pixel more than the 16384 that the PNG message names. A single row of one bit per pixel
    // keeps the file small while still crossing the limit.
    write("wide.tif", MakeTiff(MakeTestImage(16385, 1, 1, 1, 0), TiffOptions()));
    TiffOptions fax = Compressed(2, EncodeModifiedHuffman, 10);
    // These two values come back in the expected note as "204 x 98 dpi"; they have to differ for
    // the note to appear at all.
    fax.xResNum = 204;
    fax.yResNum = 98;
    write("page.tif", MakeTiff(MakeTestImage(300, 20, 1, 1, 0), fax));
    // A reduced-resolution image, then three pages that do not say they are pages.
    TiffWriter pages;
    // Each image is 4 by 2 pixels of 8 bits, hence 8 bytes. The file has four directories, but the
    // reduced one is not counted as an image: the summaries expect "3 images", with directory 2
    // imported by default and directory 3 for --page 2.
    pages.Dir().Long(254, 1).Long(256, 4).Long(257, 2).Short(258, 8).Strips({std::vector<uint8_t>(8, 1)});
    for (int i = 0; i < 3; ++i)
        pages.Dir().Long(256, 4).Long(257, 2).Short(258, 8).Strips({std::vector<uint8_t>(8, (uint8_t)i)});
    write("pages.tif", pages.Build());
    return src;
}

// Files that start as a metafile and a PNG do, which an output may replace.
const std::string kOldWmf = "\xD7\xCD\xC6\x9A old";
// A hex escape goes on for as long as hex digits follow, so the character after each one matters:
// P here, and the space before "old" above, are not hex digits. Neither string holds a zero byte,
// so building it from a literal keeps the whole of it.
const std::string kOldPng = "\x89PNG\r\n\x1A\n old";

// One run of the batch form and all that is expected of it. The same row also drives the one-file
// runs used for comparison, so its fields have to make sense to both forms.
struct BatchCase {
    const char *name;
    std::vector<std::string> inputs; // names in the inputs' folder
    // Passed unchanged to the one-file form as well, so only options that both forms accept belong
    // here; --jobs, for one, is refused without an output folder.
    std::string options;             // besides --out-dir and --png
    bool png;
    // When this is empty the output folder is not made beforehand, and the run has to create it.
    std::vector<std::pair<std::string, std::string>> before; // entries of DIR before the run ("/" ends a folder)
    int exitCode;
    const char *summary; // SRC: the inputs' folder, DIR: the output folder
    // Compared as an exact list, so the names stand in the order in which FolderTree gives them,
    // which is sorted here, and not in input order.
    std::vector<std::string> after;     // every entry of DIR after the run
    // Names without their extension: "grey" stands for the input grey.tif and for the outputs
    // grey.wmf and grey.png.
    std::vector<std::string> converted; // inputs whose outputs are checked against the one-file form
};

TEST(HostBatch, WritesEachConvertedFileAndSummarisesTheRest)
{
    const std::string src = MakeInputs();
    // The rows put inputs out of order on purpose. In the mixed case the refusals arrive as 5307,
    // 5309, 5301 and must be reported as 5301, 5307, 5309. In the case of many bad files, 8 inputs
    // less 1 converted leave 7 refused; five are listed and the remaining 2 are only counted.
    const BatchCase cases[] = {
        {"every file converted", {"grey.tif", "rgb_lzw.tif", "fax.tif", "pal4.tif"}, "", false, {}, 0,
         "quill-tif: converted 4 of 4 files into DIR\n",
         {"fax.wmf", "grey.wmf", "pal4.wmf", "rgb_lzw.wmf"},
         {"grey", "rgb_lzw", "fax", "pal4"}},
        {"options apply to every file, PNGs beside",
         {"grey.tif", "fax.tif"}, "--scale --zoom 3/2 --window --device-dpi 144,72 --device-bits 8", true, {}, 0,
         "quill-tif: converted 2 of 2 files into DIR\n",
         {"fax.png", "fax.wmf", "grey.png", "grey.wmf"},
         {"grey", "fax"}},
        {"mixed good and refused, grouped by code in code order",
         {"gif.tif", "grey.tif", "cut.tif", "missing.tif", "fax.tif"}, "", true, {}, 1,
         "quill-tif: converted 2 of 5 files into DIR, 3 refused\n"
         "TIF_ERR_PARAM (5301), 1 file: an argument is missing or unusable, or the file cannot be opened\n"
         "    SRC/missing.tif: No such file or directory\n"
         "TIF_ERR_NOT_TIFF (5307), 1 file: the file does not begin with a TIFF byte-order mark\n"
         "    SRC/gif.tif: not a TIFF at all (it looks like a GIF image)\n"
         "TIF_ERR_FORMAT (5309), 1 file: the file is truncated, malformed or of a kind this filter does not read\n"
         "    SRC/cut.tif: directory 1 is cut short: the file ends inside its 14 entries\n",
         {"fax.png", "fax.wmf", "grey.png", "grey.wmf"},
         {"grey", "fax"}},
        {"a note for a page of two resolutions, unscaled", {"page.tif", "grey.tif"}, "", false, {}, 0,
         "quill-tif: converted 2 of 2 files into DIR\n"
         "converted with a note, 1 file: the image's two resolutions differ, so unscaled it comes out out of "
         "proportion; --scale keeps its proportions\n"
         "    SRC/page.tif: 204 x 98 dpi\n",
         {"grey.wmf", "page.wmf"},
         {"page", "grey"}},
        {"a note for a file of several images, the first imported", {"pages.tif", "grey.tif"}, "", false, {}, 0,
         "quill-tif: converted 2 of 2 files into DIR\n"
         "converted with a note, 1 file: the file holds more than one image; only the first was imported "
         "(--all-pages converts every one)\n"
         "    SRC/pages.tif: 3 images, directory 2 imported\n",
         {"grey.wmf", "pages.wmf"},
         {"pages", "grey"}},
        {"strictly, the same note without the way to the others", {"pages.tif"}, "--strict", false, {}, 0,
         "quill-tif: converted 1 of 1 file into DIR\n"
         "converted with a note, 1 file: the file holds more than one image; only the first was imported\n"
         "    SRC/pages.tif: 3 images, directory 2 imported\n",
         {"pages.wmf"},
         {"pages"}},
        {"--page: the Nth image of each file", {"pages.tif", "grey.tif"}, "--page 2", false, {}, 1,
         "quill-tif: converted 1 of 2 files into DIR, 1 refused\n"
         "TIF_ERR_FORMAT (5309), 1 file: the file is truncated, malformed or of a kind this filter does not read\n"
         "    SRC/grey.tif: the file holds 1 image, so there is no image 2\n"
         "converted with a note, 1 file: the file holds more than one image; only the one --page names was "
         "imported\n"
         "    SRC/pages.tif: 3 images, directory 3 imported\n",
         {"pages.wmf"},
         {"pages"}},
        {"no note when scaled", {"page.tif"}, "--scale", false, {}, 0,
         "quill-tif: converted 1 of 1 file into DIR\n",
         {"page.wmf"},
         {"page"}},
        {"a few files per code, then a count",
         {"bad1.tif", "bad2.tif", "bad3.tif", "grey.tif", "bad4.tif", "bad5.tif", "bad6.tif", "bad7.tif"}, "",
         false, {}, 1,
         "quill-tif: converted 1 of 8 files into DIR, 7 refused\n"
         "TIF_ERR_NOT_TIFF (5307), 7 files: the file does not begin with a TIFF byte-order mark\n"
         "    SRC/bad1.tif: not a TIFF at all (it looks like a GIF image)\n"
         "    SRC/bad2.tif: not a TIFF at all (it looks like a GIF image)\n"
         "    SRC/bad3.tif: not a TIFF at all (it looks like a GIF image)\n"
         "    SRC/bad4.tif: not a TIFF at all (it looks like a GIF image)\n"
         "    SRC/bad5.tif: not a TIFF at all (it looks like a GIF image)\n"
         "    and 2 more (--report FILE lists every file)\n",
         {"grey.wmf"},
         {"grey"}},
        {"too wide for a PNG: neither output", {"wide.tif", "grey.tif"}, "", true, {}, 1,
         "quill-tif: converted 1 of 2 files into DIR, 1 not written\n"
         "not written, 1 file: no PNG: the bounds exceed 16384 x 16384 pixels\n"
         "    SRC/wide.tif\n",
         {"grey.png", "grey.wmf"},
         {"grey"}},
        {"existing outputs: replaced when converted, kept when refused", {"grey.tif", "gif.tif"}, "", true,
         {{"grey.wmf", kOldWmf}, {"grey.png", kOldPng}, {"gif.wmf", kOldWmf}, {"gif.png", kOldPng}, {"other.txt", "old"}},
         1,
         "quill-tif: converted 1 of 2 files into DIR, 1 refused\n"
         "TIF_ERR_NOT_TIFF (5307), 1 file: the file does not begin with a TIFF byte-order mark\n"
         "    SRC/gif.tif: not a TIFF at all (it looks like a GIF image)\n",
         {"gif.png", "gif.wmf", "grey.png", "grey.wmf", "other.txt"},
         {"grey"}},
    };
    for (const BatchCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string scratch = MakeTempDir("batch-case");
        const std::string dir = scratch + "/out";
        for (const auto &entry : c.before) {
            const std::string path = dir + "/" + entry.first;
            // A file entry needs only the output folder itself, so file entries must lie directly
            // in it; an entry ending in "/" is created as a folder, with whatever lies above it.
            std::filesystem::create_directories(entry.first.back() == '/' ? path : dir);
            if (entry.first.back() != '/') {
                ASSERT_TRUE(WriteFileBytes(path, Bytes(entry.second)));
            }
        }
        std::string command = kQuillTif + " " + c.options + (c.png ? " --png" : "") + " --out-dir " + dir;
        for (const std::string &input : c.inputs)
            command += " " + src + "/" + input;
        CommandResult r = RunCommand(command, scratch);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // SRC is replaced before DIR, so the path of the inputs' folder must not itself contain
        // "DIR", or the second replacement would alter it.
        EXPECT_EQ(WithoutElapsed(r.out), Replace(Replace(c.summary, "SRC", src), "DIR", dir));
        EXPECT_EQ(r.err, ""); // no progress line when standard error is a file
        // The whole listing is compared, so a leftover temporary file or half of a WMF and PNG
        // pair fails the case as surely as a missing output does.
        EXPECT_EQ(FolderTree(dir), c.after);

        // What was there before and is not an output of a converted file is
        // untouched; each converted file's outputs are the one-file form's.
        auto isConverted = [&](const std::string &entry) {
            // The name is cut at the first dot, so grey.wmf and grey.png both give "grey". An
            // entry such as other.txt gives "other", which is not among the converted, and so its
            // old contents are checked below.
            const std::string name = entry.substr(0, entry.find('.'));
            return std::find(c.converted.begin(), c.converted.end(), name) != c.converted.end();
        };
        for (const auto &entry : c.before) {
            // Folders are passed over because they have no text to read back; the listing above
            // already accounts for them.
            if (entry.first.back() != '/' && !isConverted(entry.first)) {
                EXPECT_EQ(ReadFileText(dir + "/" + entry.first), entry.second) << entry.first;
            }
        }
        for (const std::string &name : c.converted) {
            SCOPED_TRACE(name);
            const std::string ref = scratch + "/" + name;
            // The one-file form takes its WMF path as a second argument and is given its PNG path
            // with --png=, where the batch form derives both names from the input. Because the
            // case's options are repeated, a --page 2 row is compared with image 2 and not with
            // the first image.
            CommandResult one = RunCommand(kQuillTif + " " + src + "/" + name + ".tif " + ref + ".wmf " + c.options +
                                               (c.png ? " --png=" + ref + ".png" : ""),
                                           scratch);
            // Fatal, because without a reference file the comparisons below would say nothing
            // about the batch run.
            ASSERT_EQ(one.exitCode, 0) << one.err;
            EXPECT_EQ(ReadFileText(dir + "/" + name + ".wmf"), ReadFileText(ref + ".wmf"));
            if (c.png) {
                EXPECT_EQ(ReadFileText(dir + "/" + name + ".png"), ReadFileText(ref + ".png"));
            }
        }
    }
}

TEST(HostBatch, UsageErrorsStopBeforeAnyWork)
{
    const std::string src = MakeInputs();
    const std::string scratch = MakeTempDir("batch-usage");
    // Two folders are needed so that two different inputs can share the name x.tif and therefore
    // the output x.wmf.
    ASSERT_TRUE(std::filesystem::create_directory(src + "/a") && std::filesystem::create_directory(src + "/b"));
    ASSERT_TRUE(WriteFileBytes(src + "/a/x.tif", kGif) && WriteFileBytes(src + "/b/x.tif", kGif));
    // The contents do not matter here: the clash is between grey.tif and grey.tiff, which both
    // lead to grey.wmf, and it must be found from the names alone.
    ASSERT_TRUE(WriteFileBytes(src + "/grey.tiff", kGif));
    const std::string dir = scratch + "/out";
    const std::string grey = src + "/grey.tif";
    // Where a row has a clash of names or a bad option, it also lists the good grey.tif. A run
    // that began converting before it had checked everything would therefore leave an output
    // folder behind, which the checks in the loop look for.
    struct Case {
        const char *name;
        std::string args;
        const char *inStderr;
    } cases[] = {
        {"two folders, one name", "--out-dir " + dir + " " + grey + " " + src + "/a/x.tif " + src + "/b/x.tif",
         "/a/x.tif and " },
        {"one name, two extensions", "--out-dir " + dir + " " + grey + " " + src + "/grey.tiff",
         "would both be written as grey.wmf"},
        {"one file twice", "--out-dir " + dir + " " + grey + " " + grey, "would both be written as grey.wmf"},
        {"an input that names no file", "--out-dir " + dir + " " + src + "/none/", "names no file"},
        {"no inputs", "--out-dir " + dir, "at least one input"},
        {"report without a folder", "--report r.tsv " + grey + " " + dir + ".wmf", "--report is for the --out-dir form"},
        {"recursive without a folder", "--recursive " + grey + " " + dir + ".wmf",
         "--recursive is for the --out-dir and --info forms"},
        {"no folder", grey + " --out-dir", "option '--out-dir' requires an argument"},
        {"jobs 0", "--jobs 0 --out-dir " + dir + " " + grey, "--jobs wants"},
        {"jobs above the limit", "--jobs 1025 --out-dir " + dir + " " + grey, "--jobs wants"},
        {"jobs not a number", "--jobs many --out-dir " + dir + " " + grey, "--jobs wants"},
        {"jobs without a folder", "--jobs 2 " + grey + " " + dir + ".wmf", "--jobs is for the --out-dir form"},
        {"an option the form does not know", "--frobnicate --out-dir " + dir + " " + grey, "--frobnicate"},
        {"all pages without a folder", "--all-pages " + grey + " " + dir + ".wmf", "--all-pages is for the --out-dir form"},
        {"all pages, strictly", "--all-pages --strict --out-dir " + dir + " " + grey,
         "--all-pages has no effect with --strict, which reads the first image only"},
        {"all pages and one page", "--all-pages --page 2 --out-dir " + dir + " " + grey,
         "--all-pages converts every image; --page picks one"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult r = RunCommand(kQuillTif + " " + c.args, scratch);
        // Exit code 2 is kept for a command line that is wrong. A well-formed run in which some
        // file is refused gives 1, as the other tests expect.
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.inStderr), std::string::npos) << r.err;
        // The leading newline in the text sought means that the hint must stand on a line of its
        // own, after the message.
        EXPECT_NE(r.err.find("\nTry 'quill-tif --help' for more information.\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir));
        // The rows without --out-dir name this file as their output, so this is the check that
        // they too wrote nothing.
        EXPECT_FALSE(std::filesystem::exists(dir + ".wmf"));
    }
    CommandResult help = RunCommand(kQuillTif + " --help", scratch);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("quill-tif [options] --out-dir DIR FILE..."), std::string::npos) << help.out;
}

// A document of three pages (NewSubfileType 2) with a reduced-resolution image
// after the first, each page its own width.
std::vector<uint8_t> ThreePageDocument()
{
    TiffWriter w;
    // Width 0 is a marker for the reduced image, not a size. The directories are therefore page 1
    // (4 wide), the reduced image, page 2 (6 wide) and page 3 (8 wide), so from page 2 on the page
    // number and the directory number differ.
    for (uint32_t width : {4u, 0u, 6u, 8u}) {
        if (width == 0) {
            w.Dir().Long(254, 1).Long(256, 2).Long(257, 1).Short(258, 8).Strips({{1, 2}});
            continue;
        }
        w.Dir().Long(254, 2).Long(256, width).Long(257, 2).Short(258, 8).Short(262, 1);
        // Two rows of 8-bit pixels take 2 * width bytes. The fill is width * 20, that is 80, 120
        // and 160, so that pages differ in content as well as size; a width above 12 would no
        // longer fit in the byte.
        w.Strips({std::vector<uint8_t>(2 * width, (uint8_t)(width * 20))});
    }
    return w.Build();
}

TEST(HostBatch, AllPagesWritesEachImageOfAFile)
{
    const std::string src = MakeInputs();
    ASSERT_TRUE(WriteFileBytes(src + "/doc.tif", ThreePageDocument()));
    const std::string scratch = MakeTempDir("batch-pages");
    // Page 2 of 3 stands already: --skip-existing passes over that output only.
    const std::string dir = scratch + "/out";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    // Both outputs of the page are put there, since the run asks for PNGs too. Their text is no
    // valid image, so a page written again by mistake would show.
    ASSERT_TRUE(WriteFileBytes(dir + "/doc-p2.wmf", Bytes("old")) && WriteFileBytes(dir + "/doc-p2.png", Bytes("old")));
    const std::string files = " " + src + "/doc.tif " + src + "/grey.tif " + src + "/gif.tif " + src + "/pages.tif";
    CommandResult r = RunCommand(kQuillTif + " --all-pages --png --skip-existing --jobs 3 --report " + scratch +
                                     "/r.tsv --out-dir " + dir + files,
                                 scratch);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The count is by page: 3 from doc.tif, 1 from grey.tif, 1 for the refused gif.tif and 3 from
    // pages.tif make 8. One skipped and one refused leave the 6 converted.
    EXPECT_EQ(WithoutElapsed(r.out),
              Replace(Replace("quill-tif: converted 6 of 8 pages of 4 files into DIR, 1 skipped (their outputs exist), "
                              "1 refused\n"
                              "TIF_ERR_NOT_TIFF (5307), 1 page: the file does not begin with a TIFF byte-order mark\n"
                              "    SRC/gif.tif: not a TIFF at all (it looks like a GIF image)\n",
                              "SRC", src),
                      "DIR", dir));
    // One image keeps its name; the others are numbered by page, not by directory.
    const std::vector<std::string> made = {"doc-p1.png", "doc-p1.wmf", "doc-p2.png",   "doc-p2.wmf",
                                           "doc-p3.png", "doc-p3.wmf", "grey.png",     "grey.wmf",
                                           "pages-p1.png", "pages-p1.wmf", "pages-p2.png", "pages-p2.wmf",
                                           "pages-p3.png", "pages-p3.wmf"};
    // The seven pages that are not refused have two files each, 14 in all. The skipped page is in
    // the list as well, because its files were there before the run.
    EXPECT_EQ(FolderTree(dir), made);
    EXPECT_EQ(ReadFileText(dir + "/doc-p2.wmf"), "old");
    // One line per output, in input order and page order, under the same header.
    EXPECT_EQ(Replace(Replace(ReadFileText(scratch + "/r.tsv"), src, "SRC"), dir, "DIR"),
              "input\tresult\tcode\tname\tcause\twmf\tpng\tbounds\tunitsPerInch\n"
              "SRC/doc.tif\tconverted\t0\tTIF_OK\t\tDIR/doc-p1.wmf\tDIR/doc-p1.png\t0 0 4 2\t300\n"
              "SRC/doc.tif\tskipped\t\t\tpage 2: its outputs exist already\t\t\t\t\n"
              "SRC/doc.tif\tconverted\t0\tTIF_OK\t\tDIR/doc-p3.wmf\tDIR/doc-p3.png\t0 0 8 2\t300\n"
              "SRC/grey.tif\tconverted\t0\tTIF_OK\t\tDIR/grey.wmf\tDIR/grey.png\t0 0 37 23\t72\n"
              "SRC/gif.tif\trefused\t5307\tTIF_ERR_NOT_TIFF\tnot a TIFF at all (it looks like a GIF image)\t\t\t\t\n"
              "SRC/pages.tif\tconverted\t0\tTIF_OK\t\tDIR/pages-p1.wmf\tDIR/pages-p1.png\t0 0 4 2\t300\n"
              "SRC/pages.tif\tconverted\t0\tTIF_OK\t\tDIR/pages-p2.wmf\tDIR/pages-p2.png\t0 0 4 2\t300\n"
              "SRC/pages.tif\tconverted\t0\tTIF_OK\t\tDIR/pages-p3.wmf\tDIR/pages-p3.png\t0 0 4 2\t300\n");
    // Each page's outputs are the one-file form's with --page K.
    for (const auto &page : std::vector<std::pair<std::string, int>>{{"doc", 1}, {"doc", 3}, {"pages", 1}, {"pages", 3}}) {
        // The number in an output's name is the number that --page takes, so one value serves for
        // both. Page 2 of doc.tif is left out of the list because its files still hold the old
        // text.
        const std::string name = page.first + "-p" + std::to_string(page.second);
        SCOPED_TRACE(name);
        const std::string ref = scratch + "/" + name;
        CommandResult one = RunCommand(kQuillTif + " --page " + std::to_string(page.second) + " " + src + "/" +
                                           page.first + ".tif " + ref + ".wmf --png=" + ref + ".png",
                                       scratch);
        ASSERT_EQ(one.exitCode, 0) << one.err;
        EXPECT_EQ(ReadFileText(dir + "/" + name + ".wmf"), ReadFileText(ref + ".wmf"));
        EXPECT_EQ(ReadFileText(dir + "/" + name + ".png"), ReadFileText(ref + ".png"));
    }
    // The same files and summary with one job.
    CommandResult again = RunCommand(kQuillTif + " --all-pages --png --jobs 1 --out-dir " + scratch + "/j1" + files,
                                     scratch);
    CommandResult many = RunCommand(kQuillTif + " --all-pages --png --jobs 8 --out-dir " + scratch + "/j8" + files,
                                    scratch);
    // The summary names its output folder, so /j1 and /j8 are both reduced to /j before the texts
    // are compared. Neither run has --skip-existing and each starts on a folder of its own, so
    // both convert every page they can.
    EXPECT_EQ(Replace(WithoutElapsed(again.out), "/j1", "/j"), Replace(WithoutElapsed(many.out), "/j8", "/j"));
    ASSERT_EQ(FolderTree(scratch + "/j1"), made);
    for (const std::string &name : made)
        EXPECT_EQ(ReadFileText(scratch + "/j1/" + name), ReadFileText(scratch + "/j8/" + name)) << name;
}

TEST(HostBatch, AllPagesChecksEveryNameBeforeAnyWork)
{
    const std::string src = MakeTempDir("batch-pages-names");
    const std::string scratch = MakeTempDir("batch-pages-names-run");
    ASSERT_TRUE(WriteFileBytes(src + "/doc.tif", ThreePageDocument()));
    ASSERT_TRUE(WriteFileBytes(src + "/doc-p2.tif", MakeTiff(MakeTestImage(5, 5, 8, 1, 1), TiffOptions())));
    ASSERT_TRUE(WriteFileBytes(src + "/doc.tiff", MakeTiff(MakeTestImage(5, 5, 8, 1, 1), TiffOptions())));
    const std::string dir = scratch + "/out";
    // Names can clash only once the images are counted: doc.tif gives doc-p1, doc-p2 and doc-p3,
    // while doc-p2.tif holds one image and keeps its name, so both want doc-p2.wmf. With doc.tiff
    // there is no clash, since its one image becomes doc.wmf, which no page of doc.tif uses.
    struct Case {
        const char *name;
        std::string inputs;
        int exitCode;
        const char *inStderr;
    } cases[] = {
        {"page 2 of one file, the only image of another", "doc.tif doc-p2.tif", 2,
         "doc.tif and " },
        {"a file of one image keeps its name beside the pages of one of that name", "doc.tif doc.tiff", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one output folder and each must start without it. Removing a folder that
        // does not exist is not an error.
        std::filesystem::remove_all(dir);
        // The command runs from the inputs' folder so that the rows can use bare file names. The
        // program and the output folder must then be absolute paths, or they would be looked for
        // below that folder.
        CommandResult r = RunCommand("cd " + src + " && " + kQuillTif + " --all-pages --out-dir " + dir + " " + c.inputs,
                                     scratch);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // For the row that succeeds the text sought is empty, and an empty string is found in any
        // text, so this check passes there.
        EXPECT_NE(r.err.find(c.inStderr), std::string::npos) << r.err;
        if (c.exitCode == 2) {
            EXPECT_NE(r.err.find("doc-p2.tif would both be written as doc-p2.wmf\n"), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir));
        } else {
            EXPECT_EQ(FolderTree(dir), (std::vector<std::string>{"doc-p1.wmf", "doc-p2.wmf", "doc-p3.wmf", "doc.wmf"}));
        }
    }
}

TEST(HostBatch, AnOutputFolderThatCannotBeMadeStopsTheRun)
{
    const std::string src = MakeInputs();
    const std::string scratch = MakeTempDir("batch-folder");
    // Tests run as root, whom permissions do not stop: a file stands in the way.
    const std::string file = scratch + "/a-file";
    ASSERT_TRUE(WriteFileBytes(file, Bytes("kept")));
    // The two rows fail at different points: in the first the path itself exists and is no folder,
    // in the second its parent is a file, so that creating the folder fails.
    struct Case {
        const char *name;
        std::string dir;
        const char *inStderr;
    } cases[] = {
        {"the folder is a file", file, "the output folder is a file"},
        {"the folder would be inside a file", file + "/out", "the output folder cannot be made: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult r = RunCommand(kQuillTif + " --out-dir " + c.dir + " " + src + "/grey.tif", scratch);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the message begins with the program's name and the folder.
        EXPECT_EQ(r.err.rfind("quill-tif: " + c.dir + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.inStderr), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        // The file in the way must survive the failed run; it is not to be replaced by a folder.
        EXPECT_EQ(ReadFileText(file), "kept");
    }
    // A missing folder is made, with the folders above it.
    const std::string deep = scratch + "/made/below";
    CommandResult r = RunCommand(kQuillTif + " --out-dir " + deep + " " + src + "/grey.tif", scratch);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(FolderTree(deep), std::vector<std::string>{"grey.wmf"});
}

TEST(HostBatch, TheNumberOfJobsChangesNothingButTheTime)
{
    // Files of every kind and a spread of sizes, with refusals among them, so
    // that threads finish out of order.
    const std::string src = MakeTempDir("batch-jobs");
    std::vector<std::string> inputs;
    for (uint32_t i = 0; i < 32; ++i) {
        const std::string path = src + "/f" + std::to_string(i) + ".tif";
        // The remainders scatter the sizes without random numbers: widths lie between 17 and 716
        // and heights between 5 and 304, never zero. For i = 8, 776 % 700 is 76 and 424 % 300 is
        // 124, which gives 93 by 129.
        const uint32_t w = 17 + (i * 97) % 700, h = 5 + (i * 53) % 300;
        std::vector<uint8_t> bytes;
        // Of the 32 files, kinds 0 and 1 get six each and the other four kinds five each. Kinds 4
        // and 5, the GIF bytes and the file cut to half its length, are the ones refused, ten in
        // all.
        switch (i % 6) {
        case 0: bytes = MakeTiff(MakeTestImage(w, h, 8, 3, 2, i), TiffOptions()); break;
        case 1: bytes = MakeTiff(MakeTestImage(w, h, 8, 1, 1, i), Compressed(5, EncodeLzw, 16, 2)); break;
        case 2: bytes = MakeTiff(MakeTestImage(w, h, 1, 1, 0, i), Compressed(2, EncodeModifiedHuffman, 32)); break;
        case 3: bytes = MakeTiff(MakeTestImage(w, h, 4, 1, 3, i), Compressed(32773, EncodePackBits, 8)); break;
        case 4: bytes = kGif; break;
        default: bytes = MakeTiff(MakeTestImage(w, h, 8, 3, 2, i), Compressed(5, EncodeLzw, 7, 1));
                 bytes.resize(bytes.size() / 2); break;
        }
        ASSERT_TRUE(WriteFileBytes(path, bytes));
        inputs.push_back(path);
    }
    const std::string scratch = MakeTempDir("batch-jobs-out");
    std::string files;
    for (const std::string &input : inputs)
        files += " " + input;
    CommandResult one = RunCommand(kQuillTif + " --png --jobs 1 --out-dir " + scratch + "/j1" + files, scratch);
    CommandResult eight = RunCommand(kQuillTif + " --png --jobs 8 --out-dir " + scratch + "/j8" + files, scratch);
    EXPECT_EQ(one.exitCode, 1) << one.err;
    EXPECT_EQ(eight.exitCode, 1) << eight.err;
    // Makes sure that the summaries compared next do include refusals, whose order is what threads
    // could most easily disturb.
    EXPECT_NE(one.out.find(" refused\n"), std::string::npos) << one.out;
    EXPECT_EQ(Replace(WithoutElapsed(one.out), "/j1", "/j"), Replace(WithoutElapsed(eight.out), "/j8", "/j"));
    const std::vector<std::string> listing = FolderTree(scratch + "/j1");
    // The 10 follows from the number of files and the choice of kinds above, and has to be changed
    // along with them: 22 files converted, 44 outputs.
    EXPECT_EQ(listing.size(), 2u * (32 - 10)); // a WMF and a PNG for every file not refused
    // Fatal, because the loop below reads each listed name from both folders.
    ASSERT_EQ(listing, FolderTree(scratch + "/j8"));
    for (const std::string &name : listing)
        EXPECT_EQ(ReadFileText(scratch + "/j1/" + name), ReadFileText(scratch + "/j8/" + name)) << name;
}

TEST(HostBatch, ProgressLineOnlyOnATerminal)
{
    const std::string src = MakeInputs();
    const std::string scratch = MakeTempDir("batch-progress");
    const std::string inputs = " " + src + "/grey.tif " + src + "/gif.tif " + src + "/fax.tif";
    // script(1) runs the command on a pseudo-terminal of the given width and
    // copies what it shows.
    struct Case {
        const char *name;
        std::string args;
        unsigned columns;
        bool progress;
        // On the narrow terminal the 18 columns left are three dots and 15 characters of the path.
        // The path is src.size() + 9 long, "/grey.tif" being 9 characters, so starting 15 from its
        // end keeps the last 6 characters of the folder and the file's name.
        std::string reading; // how the line ends, naming the file being read
    } cases[] = {
        {"on a terminal", " --jobs 1 --out-dir " + scratch + "/t" + inputs, 300, true,
         ", reading " + src + "/grey.tif"},
        // 51 columns of figures and 10 of ", reading " leave 18 of 79 for the path.
        {"on a narrow terminal, the path's end", " --jobs 1 --out-dir " + scratch + "/n" + inputs, 80, true,
         ", reading ..." + (src + "/grey.tif").substr(src.size() + 9 - 15)},
        {"quiet on a terminal", " --quiet --out-dir " + scratch + "/q" + inputs, 300, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The width is set on the pseudo-terminal before the program starts. With -e, script
        // returns the command's own exit code, which is why 1 for the refused GIF can be expected.
        // Output and error share the terminal, so the progress line and the summary both arrive in
        // r.out. The command stands in single quotes, so no argument may contain one.
        CommandResult r = RunCommand("script -qec 'stty cols " + std::to_string(c.columns) + "; " + kQuillTif +
                                         c.args + "' /dev/null",
                                     scratch);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const std::string summary = "quill-tif: converted 2 of 3 files into ";
        const size_t at = r.out.find(summary);
        // Fatal, because everything shown before the summary is cut out at this position.
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string before = r.out.substr(0, at);
        if (c.progress) {
            // The first line names the first file; the line is rewritten in
            // place and wiped before the summary.
            const std::string first = before.substr(0, before.find('\r', 1));
            // The line begins with a carriage return, so the search for its end starts at position
            // 1. With one job the file first read is the first input, which makes this text
            // predictable.
            EXPECT_EQ(first.rfind("\r0/3 done (0%), 0 refused, 0.0 files/s, 0:00 elapsed, reading ", 0), 0u) << first;
            // Guards the subtraction below: the sizes are unsigned, and a shorter line would wrap
            // round to a huge position and make substr throw.
            ASSERT_GE(first.size(), c.reading.size()) << first;
            EXPECT_EQ(first.substr(first.size() - c.reading.size()), c.reading) << first;
            // The carriage return takes no column, hence the 1 taken off. The line has to stay
            // short of the full width, at most 79 of 80 columns, since one that wrapped could not
            // be rewritten in place.
            EXPECT_LT(first.size() - 1, c.columns) << first;
            EXPECT_EQ(before.find('\n'), std::string::npos) << before;
            // A space and then a carriage return at the end show that the old line was blanked out
            // and the cursor taken back to its start for the summary.
            EXPECT_EQ(before.substr(before.size() - 2), " \r") << before;
        } else {
            EXPECT_EQ(before, "") << before;
        }
    }
    // Standard error a file: nothing there, the summary alone on stdout.
    CommandResult r = RunCommand(kQuillTif + " --jobs 1 --out-dir " + scratch + "/f" + inputs, scratch);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("quill-tif: converted 2 of 3 files into ", 0), 0u) << r.out;
}

} // namespace
