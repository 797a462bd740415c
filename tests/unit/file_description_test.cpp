// The description of a file, which walks it by tiff/'s own code: on every
// corpus file, hostile shape, crafted case, and every prefix and single-byte
// corruption of small files of each kind, every refusal has a cause (of the
// walk, and of a whole import where the description can explain it), and an
// accepted image's facts (size, resolution, read entry by entry) are the
// walk's own. Then the causes themselves, in words, for a table of crafted
// refusals and for files that cannot be opened, and the images of the chain.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/result_codes.h"
#include "host/import/import_file.h"
#include "host/convert/file_description.h"
#include "platform/portable/testing.h"
#include "tests/fixtures/corpus.h"
#include "tests/fixtures/encoders.h"
#include "tests/fixtures/filter_setup.h"
#include "tests/fixtures/hostile.h"
#include "tests/fixtures/images.h"
#include "tests/fixtures/tiff_writer.h"
#include "tiff/directory.h"

namespace {

// Turns a result code into its symbolic name, or its decimal number when ResultCodeName returns
// null. The tests compare these strings rather than the raw codes, so a failed expectation prints
// names such as TIF_ERR_FORMAT on both sides.
std::string CodeName(uint16_t rc)
{
    const char *name = ResultCodeName(rc);
    return name ? name : std::to_string(rc);
}

// What the filter's own directory selection leaves in its context.
struct FilterChoice {
    uint16_t code;
    uint32_t width, length, xDpi, yDpi;
};

// Runs the directory walk alone, without an import, and copies out what it decided. A file that
// cannot be opened gives TIF_ERR_PARAM with zero facts. The width, length and dpi are copied
// whatever the code is, so a caller must look at them only when the code is TIF_OK.
FilterChoice SelectAsTheFilterDoes(const std::string &path)
{
    // Every field starts at zero, so nothing from a file walked earlier can reach the comparison.
    ImportContext ctx{};
    ctx.hFile =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (ctx.hFile == INVALID_HANDLE_VALUE)
        return {TIF_ERR_PARAM, 0, 0, 0, 0};
    FilterChoice c;
    c.code = SelectImageDirectory(&ctx);
    c.width = ctx.imageWidth;
    c.length = ctx.imageLength;
    c.xDpi = ctx.xDpi;
    c.yDpi = ctx.yDpi;
    // The arrays are released after a refusal as well as after an acceptance, since a walk may
    // stop with some already loaded. The facts above were copied by value first and do not depend
    // on them.
    ReleaseDirectoryArrays(&ctx);
    CloseHandle(ctx.hFile);
    return c;
}

// Codes that say the import ran short of something, not what the file is.
bool ResourceCode(uint16_t code)
{
    // Describe asks for no cause when an import ends in one of these four codes. TIF_ERR_EXCEPTION
    // is among them, yet one file can raise it predictably: RefusalsInWords covers that case
    // (GrayResponseUnit 31) by calling RefusalCause itself.
    return code == TIF_ERR_ALLOC || code == TIF_ERR_LOCK || code == TIF_ERR_METAFILE || code == TIF_ERR_EXCEPTION;
}

// Holds one scratch path that each described file overwrites in turn. Describe does the checks
// common to all files, and the tests add their own on the description it returns. The file stays
// on disk after Describe, and several tests rely on that to import the same bytes again.
class FileDescriptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureFilterLoaded();
        // Googletest makes a new fixture object for each test, so the path is set afresh here and
        // the count of files starts again from 0.
        path_ = MakeTempDir("quill-description") + "/f.tif";
    }

    // The description of one file: the walk's code, a cause for a refusal, the
    // walk's image when it is accepted; with importToo, a cause for a refused
    // import that is not a want of resources. Returns the description for
    // further checks.
    FileDescription Describe(const std::vector<uint8_t> &bytes, const std::string &what, bool importToo = true,
                             uint16_t knownImportCode = 0xFFFF)
    {
        // The filter, the description and the import below each open this path for themselves, so
        // all three must find the same finished bytes there.
        EXPECT_TRUE(WriteFileBytes(path_, bytes));
        const FilterChoice filter = SelectAsTheFilterDoes(path_);
        const FileDescription r = DescribeFile(path_, ImportOptions());
        // The facts are compared only for a file the filter accepts; after a refusal its context
        // may be filled in part. The description's cause is printed with the code, so a wrong
        // refusal explains itself in the test's output.
        if (filter.code == TIF_OK) {
            EXPECT_EQ(CodeName(r.code), "TIF_OK") << what << ": " << r.cause;
            EXPECT_TRUE(r.haveFacts) << what;
            EXPECT_EQ(r.image.width, filter.width) << what;
            EXPECT_EQ(r.image.height, filter.length) << what;
            EXPECT_EQ(r.image.xDpi, filter.xDpi) << what;
            EXPECT_EQ(r.image.yDpi, filter.yDpi) << what;
        }
        // This hangs on the description's own code, not the filter's: whatever it refuses, it must
        // say why.
        if (r.code != TIF_OK) {
            EXPECT_FALSE(r.cause.empty()) << what << ": " << CodeName(r.code);
        }
        // 0xFFFF stands for no import code known, and skips the last check. With importToo the
        // code comes from a real import and knownImportCode is overwritten; without it, a caller
        // can pass a code it already knows and spare the time of the import.
        uint16_t imported = knownImportCode;
        if (importToo)
            imported = ImportTiffFile(path_, ImportOptions()).code;
        // The import's code goes to RefusalCause, since an import can refuse a file that the walk
        // accepted. The description must then still find words for it, unless the import only ran
        // short of resources.
        if (imported != 0xFFFF && imported != TIF_OK && !ResourceCode(imported)) {
            EXPECT_NE(RefusalCause(r, imported), "") << what << ": " << CodeName(imported);
        }
        ++files_;
        return r;
    }

    std::string path_;
    // Counts the calls of Describe within one test, for the totals that two of the tests print.
    uint64_t files_ = 0;
};


TEST_F(FileDescriptionTest, EveryCorpusFileAndHostileShape)
{
    for (const CorpusCase &c : AllCorpusCases()) {
        FileDescription r = Describe(MakeTiff(c.image, c.options), c.name);
        // CCITT Group 3 and 4, Deflate and JPEG are read with the extension
        // only; the description here reads as a host that asks for nothing.
        const uint32_t k = c.options.compression;
        // These codes are Group 3, Group 4, JPEG and the two codes for Deflate. Their files are
        // well formed, so the refusal expected below rests on the compression code alone and not
        // on damage.
        const bool extension = k == 3 || k == 4 || k == 7 || k == 8 || k == 32946;
        EXPECT_EQ(CodeName(r.code), extension ? "TIF_ERR_COMPRESSION" : "TIF_OK") << c.name;
    }
    // Their imports are timed by their own test; here the shape states its code.
    // A shape of the extended reading is refused without it, as the strict
    // import (cheap: it stops at the walk) says.
    for (const HostileShape &s : HostileShapes())
        Describe(s.file, s.name, s.extended, s.extended ? (uint16_t)0xFFFF : s.code);
    // The cast matches %llu, as uint64_t is unsigned long on some platforms and unsigned long long
    // on others.
    printf("[ description ] %llu files described\n", (unsigned long long)files_);
}

// Every prefix, and every byte changed four ways, of small files of each kind
// and byte order: each refusal with its cause, each image with the walk's facts.
TEST_F(FileDescriptionTest, EveryPrefixAndEveryByteChanged)
{
    // The images are tiny because the work grows with the bytes: a file of n bytes gives n
    // prefixes and up to 4n changed copies, each of them walked, described and imported. At 300
    // bytes that is up to 1500 files.
    const std::vector<std::pair<const char *, std::vector<uint8_t>>> files = {
        {"uncompressed palette4", MakeTiff(MakeTestImage(13, 9, 4, 1, 3, 1), StripOptions(1, nullptr, 4, ByteOrder::kBig))},
        {"uncompressed rgb", MakeTiff(MakeTestImage(5, 6, 8, 3, 2, 2), StripOptions(1, nullptr, 4, ByteOrder::kLittle))},
        {"LZW predictor rgb",
         MakeTiff(MakeTestImage(7, 5, 8, 3, 2, 4), StripOptions(5, EncodeLzw, 2, ByteOrder::kBig, 2))},
        {"PackBits grey8", MakeTiff(MakeTestImage(13, 9, 8, 1, 0, 6), StripOptions(32773, EncodePackBits, 4, ByteOrder::kLittle))},
        {"Modified Huffman, centimetres",
         [] {
             TiffOptions o = StripOptions(2, EncodeModifiedHuffman, 4, ByteOrder::kBig);
             o.xResNum = 80;
             o.yResNum = 77;
             std::vector<uint8_t> f = MakeTiff(MakeTestImage(40, 9, 1, 1, 0, 7), o);
             return f;
         }()},
    };
    // The changes clear the byte, fill it, add one and flip its top bit. 0x08, for example,
    // becomes 0x00, 0xFF, 0x09 and 0x88. Adding one to 0xFF wraps to 0. The casts bring the
    // results back from int to a byte.
    const std::vector<std::function<uint8_t(uint8_t)>> changes = {
        [](uint8_t) { return (uint8_t)0; }, [](uint8_t) { return (uint8_t)0xFF; },
        [](uint8_t b) { return (uint8_t)(b + 1); }, [](uint8_t b) { return (uint8_t)(b ^ 0x80); }};
    for (const auto &f : files) {
        const std::vector<uint8_t> &file = f.second;
        // The prefixes run from the empty file to the file less its last byte; the whole file is
        // not among them.
        for (size_t n = 0; n < file.size(); ++n)
            Describe(std::vector<uint8_t>(file.begin(), file.begin() + (long)n),
                  std::string(f.first) + ", first " + std::to_string(n) + " bytes");
        for (size_t at = 0; at < file.size(); ++at) {
            for (size_t k = 0; k < changes.size(); ++k) {
                // A fresh copy each time, so that exactly one byte differs from the good file and
                // changes never pile up.
                std::vector<uint8_t> bad = file;
                bad[at] = changes[k](bad[at]);
                // A change that leaves the byte as it was would only test the good file again. A
                // byte of 0x00 is therefore tried three times, as 0xFF, 0x01 and 0x80.
                if (bad[at] != file[at])
                    Describe(bad, std::string(f.first) + ", byte " + std::to_string(at) + " change " + std::to_string(k));
            }
        }
    }
    printf("[ description ] %llu damaged files described\n", (unsigned long long)files_);
}

// The entries of a small 8-bit grey image in one strip.
TiffWriter &Grey(TiffWriter &w, uint32_t width = 4, uint32_t length = 2)
{
    // Adds to the directory the caller has already begun with Dir(), and returns the writer so
    // that more entries can follow. Entries given before the call, such as NewSubfileType, come
    // ahead of these and later ones come after; the tests on the order of ResolutionUnit depend on
    // this.
    w.Long(256, width).Long(257, length).Short(258, 8).Short(262, 1);
    // One byte for each pixel, 8 for the default 4 x 2 image. The cast makes the product in
    // size_t. A width of 0 gives an empty strip, which the test of ImageWidth 0 uses.
    return w.Strips({std::vector<uint8_t>((size_t)width * length, 0x5A)});
}

// A chain of passed-over directories (a reduced-resolution image each) before
// an image of the given resolution.
std::vector<uint8_t> AfterPassedOver(uint32_t passedOver, uint32_t xRes, uint32_t yRes)
{
    // The chain has one directory more than passedOver. With 1023 the page is directory 1024, the
    // last within the cap; with 1024 it would be directory 1025, and the file is refused.
    TiffWriter w;
    for (uint32_t i = 0; i < passedOver; ++i)
        Grey(w.Dir().Long(254, 1));
    // The page alone carries resolutions, so finding them in the result shows that the walk
    // reached it.
    Grey(w.Dir()).Rational(282, xRes, 1).Rational(283, yRes, 1);
    return w.Build();
}

// Crafted files: the choice of directory, the resolution and its unit in
// either order, the chain's cap and loops, each described as the walk takes it.
TEST_F(FileDescriptionTest, CraftedDirectoriesAndResolutions)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        // Only both values at 0 mean a refusal. The resolution of 1/3 is accepted with an xDpi of
        // 0, and is told apart by its yDpi of 300.
        uint32_t xDpi, yDpi; // what both must give (0, 0: a refusal)
    };
    // Lets a table row build its file in place: it passes an empty writer to the lambda and
    // returns the finished bytes.
    auto build = [](const std::function<void(TiffWriter &)> &make) {
        TiffWriter w;
        make(w);
        return w.Build();
    };
    // ResolutionUnit 3 converts what the directory holds when the entry is met. After both
    // resolutions, 80 per centimetre gives 203.2, kept as 203, and 77/2 gives 97.79, kept as 97;
    // cutting 38.5 to 38 first would have given 96. Ahead of them it finds only the defaults,
    // which the later entries replace, so 80 and 38 stand. With no resolutions at all the default
    // of 300 becomes 762.
    const Case cases[] = {
        {"transparency mask by NewSubfileType before the page",
         build([](TiffWriter &w) {
             Grey(w.Dir().Long(254, 4));
             Grey(w.Dir()).Rational(282, 204, 1).Rational(283, 98, 1);
         }),
         204, 98},
        {"transparency mask by PhotometricInterpretation before the page",
         build([](TiffWriter &w) {
             // This directory has no NewSubfileType: a PhotometricInterpretation of 4 is all that
             // marks it as a mask. Its rows of 4 one-bit pixels take one byte each.
             w.Dir().Long(256, 4).Long(257, 2).Short(258, 1).Short(262, 4).Strips({{0, 0}});
             Grey(w.Dir()).Rational(282, 204, 1).Rational(283, 98, 1);
         }),
         204, 98},
        {"reduced-resolution image by SubfileType before the page",
         build([](TiffWriter &w) {
             // The reduced image has an XResolution of its own, 50, which must not carry over to
             // the page; the page's 204 is expected.
             Grey(w.Dir().Short(255, 2)).Rational(282, 50, 1);
             Grey(w.Dir()).Rational(282, 204, 1).Rational(283, 98, 1);
         }),
         204, 98},
        {"ResolutionUnit centimetre after the resolutions",
         build([](TiffWriter &w) { Grey(w.Dir()).Rational(282, 80, 1).Rational(283, 77, 2).Short(296, 3); }), 203, 97},
        {"ResolutionUnit centimetre before the resolutions",
         build([](TiffWriter &w) { Grey(w.Dir()).Short(296, 3).Rational(282, 80, 1).Rational(283, 38, 1); }), 80, 38},
        {"ResolutionUnit centimetre between them",
         build([](TiffWriter &w) { Grey(w.Dir()).Rational(282, 80, 1).Short(296, 3).Rational(283, 38, 1); }), 203,
         38},
        {"ResolutionUnit centimetre without resolutions",
         build([](TiffWriter &w) { Grey(w.Dir()).Short(296, 3); }), 762, 762},
        {"ResolutionUnit inch", build([](TiffWriter &w) { Grey(w.Dir()).Rational(282, 80, 1).Short(296, 2); }), 80,
         300},
        {"118 pixels per centimetre", build([](TiffWriter &w) {
             // 118 x 2.54 is 299.72, and the fraction is dropped rather than rounded to 300.
             Grey(w.Dir()).Rational(282, 118, 1).Rational(283, 118, 1).Short(296, 3);
         }),
         299, 299},
        // Writers that keep a resolution per centimetre as a large fraction: the
        // true dpi, truncated, however large the products.
        {"a writer's 72 dpi per centimetre", build([](TiffWriter &w) {
             // The first fraction is about 28.346 per centimetre, or 71.999 dpi, which truncates
             // to 71; the second is about 37.79, or 95.987 dpi, which gives 95. The first
             // numerator times 254 is about 1.2 x 10^11, so the product does not fit in 32 bits.
             Grey(w.Dir()).Rational(282, 475566976u, 16777216u).Rational(283, 4294967295u, 113653537u).Short(296, 3);
         }),
         71, 95},
        {"the largest resolution per centimetre, saturated", build([](TiffWriter &w) {
             // The product with 2.54 is past what 32 bits can hold, so the result stays at the
             // largest value and does not wrap to a small one. The absent YResolution is the
             // default 300 converted, 762.
             Grey(w.Dir()).Rational(282, 4294967295u, 1).Short(296, 3);
         }),
         4294967295u, 762},
        // Each unit converts what the directory holds: a fraction while it fits
        // 32 bits (118 * 254 * 254 / 10000), else its quotient (71, then 180).
        {"ResolutionUnit centimetre twice", build([](TiffWriter &w) {
             // 118 converted twice as a fraction is 761.29, hence 761; truncating to 299 after the
             // first unit would give 759. The second resolution does not fit as a fraction, so it
             // goes on from its quotient: 71 x 2.54 is 180.34, hence 180.
             Grey(w.Dir()).Rational(282, 118, 1).Rational(283, 475566976u, 16777216u).Short(296, 3).Short(296, 3);
         }),
         761, 180},
        {"a resolution repeated, the last one counts",
         build([](TiffWriter &w) { Grey(w.Dir()).Rational(282, 100, 1).Rational(282, 204, 1).Rational(283, 98, 1); }),
         204, 98},
        {"a resolution of 1/3", build([](TiffWriter &w) { Grey(w.Dir()).Rational(282, 1, 3); }), 0, 300},
        {"70 passed-over directories, then a page", AfterPassedOver(70, 204, 98), 204, 98},
        {"1023 passed-over directories, then a page", AfterPassedOver(1023, 204, 98), 204, 98},
        {"1024 passed-over directories, then a page", AfterPassedOver(1024, 204, 98), 0, 0},
        {"a loop back to the first directory", build([](TiffWriter &w) {
             // Offset 8, straight after the header, is where the first directory stands, so the
             // second one leads back to it. Both are passed over, and without a check for loops
             // the walk would have no end.
             Grey(w.Dir().Long(254, 1));
             Grey(w.Dir().Long(254, 1)).NextDirectoryOffset(8);
         }),
         0, 0},
        {"a directory that links to itself", build([](TiffWriter &w) {
             Grey(w.Dir().Long(254, 1)).NextDirectoryOffset(8);
         }),
         0, 0},
        {"only passed-over directories", build([](TiffWriter &w) { Grey(w.Dir().Long(254, 1)); }), 0, 0},
        {"a passed-over directory with an unsupported compression",
         build([](TiffWriter &w) {
             // Compression 7 is refused even in a directory that would be passed over, so the good
             // page behind it is never reached.
             Grey(w.Dir().Long(254, 1).Short(259, 7));
             Grey(w.Dir());
         }),
         0, 0},
        {"a page after the image is never read", build([](TiffWriter &w) {
             // The second directory would be refused twice over, for its page mark and for its
             // compression. The file is accepted only because the walk stops at the first full
             // image. With no resolution entries, both values are the default 300.
             Grey(w.Dir());
             Grey(w.Dir().Long(254, 2).Short(259, 7));
         }),
         300, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileDescription r = Describe(c.file, c.name);
        if (c.xDpi == 0 && c.yDpi == 0) {
            // Which code it is does not matter here; Describe has already checked that the refusal
            // has a cause.
            EXPECT_NE(r.code, TIF_OK);
        } else {
            // A wrong code ends the whole test, as the facts below would mean nothing.
            ASSERT_EQ(CodeName(r.code), "TIF_OK") << r.cause;
            EXPECT_EQ(r.image.xDpi, c.xDpi);
            EXPECT_EQ(r.image.yDpi, c.yDpi);
        }
    }
}

// Refusals in words: each crafted file's code is the filter's, and its cause
// the description's.
TEST_F(FileDescriptionTest, RefusalsInWords)
{
    auto build = [](const std::function<void(TiffWriter &)> &make) {
        TiffWriter w;
        make(w);
        return w.Build();
    };
    // A 4 x 2 image of 1 bit, two bytes of pixels, that differs from call to call in its
    // compression alone. The strip is not truly coded in that compression, which is enough for a
    // refusal that names the code. The inner lambda captures by copy.
    auto compressed = [&](uint32_t compression) {
        return build([=](TiffWriter &w) {
            w.Dir().Long(256, 4).Long(257, 2).Short(258, 1).Short(259, compression).Short(262, 0).Strips({{0, 0}});
        });
    };
    // Four samples of 8 bits in a 2 x 2 image make 16 bytes. Photometric 2 makes the fourth sample
    // an extra one beside RGB, and 5 makes the four CMYK; the two must be told apart in words
    // though their codes are the same.
    auto rgbPlus = [&](uint32_t photometric) {
        return build([=](TiffWriter &w) {
            w.Dir().Long(256, 2).Long(257, 2).Shorts(258, {8, 8, 8, 8}).Short(262, photometric);
            w.Strips({std::vector<uint8_t>(16, 0)}).Short(277, 4);
        });
    };
    // A whole BigTIFF header in 16 bytes: version 43, an offset size of 8, a reserved 0, and the
    // first directory's offset as 64 bits. Only the version can be read as in a classic header.
    std::vector<uint8_t> bigTiff = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    // Built ahead of the table because its size is part of the sentence expected of it. The entry
    // is one RATIONAL (field type 5) said to lie at offset 5000, far past the end of the file.
    const std::vector<uint8_t> xResolutionBeyond = build([](TiffWriter &w) { Grey(w.Dir()).RawEntry(282, 5, 1, 5000); });
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        // The code expected of the import, which is not always the walk's: some of these files are
        // refused only later.
        uint16_t code;
        // Compared in full, so a change of wording in the description must be made here too. It is
        // a std::string because one sentence is put together at run time.
        std::string cause;
    } cases[] = {
        {"tiled", build([](TiffWriter &w) {
             // 512 x 512 pixels in tiles of 256 x 256 make four tiles, hence four offsets and four
             // counts. There are no strips, but the cause must name the tiles and not the missing
             // StripOffsets.
             w.Dir().Long(256, 512).Long(257, 512).Short(258, 8).Short(262, 1).Long(322, 256).Long(323, 256);
             w.Longs(324, {0, 0, 0, 0}).Longs(325, {1, 1, 1, 1});
         }),
         TIF_ERR_FORMAT, "tiled (TileWidth 256, TileLength 256); without --strict it is read"},
        {"JPEG", compressed(7), TIF_ERR_COMPRESSION, "compression 7, JPEG; without --strict it is read"},
        {"Deflate", compressed(8), TIF_ERR_COMPRESSION, "compression 8, Deflate; without --strict it is read"},
        {"old Deflate code", compressed(32946), TIF_ERR_COMPRESSION, "compression 32946, Deflate; without --strict it is read"},
        {"Group 4 fax", compressed(4), TIF_ERR_COMPRESSION, "compression 4, CCITT Group 4 fax; without --strict it is read"},
        {"Group 3 fax", compressed(3), TIF_ERR_COMPRESSION, "compression 3, CCITT Group 3 fax; without --strict it is read"},
        {"old-style JPEG", compressed(6), TIF_ERR_COMPRESSION, "compression 6, old-style JPEG"},
        {"JPEG 2000", compressed(34712), TIF_ERR_COMPRESSION, "compression 34712, JPEG 2000"},
        {"an unknown compression", compressed(40000), TIF_ERR_COMPRESSION, "compression 40000, unknown"},
        {"floating-point predictor", build([](TiffWriter &w) { Grey(w.Dir().Short(259, 5)).Short(317, 3); }),
         TIF_ERR_COMPRESSION, "predictor 3 (floating point)"},
        {"16 bits per sample", build([](TiffWriter &w) {
             w.Dir().Long(256, 4).Long(257, 2).Short(258, 16).Short(262, 1).Strips({std::vector<uint8_t>(16, 0)});
         }),
         TIF_ERR_DEPTH, "16 bits per sample; without --strict it is read"},
        {"RGB of 16-bit samples", build([](TiffWriter &w) {
             w.Dir().Long(256, 1).Long(257, 1).Shorts(258, {16, 16, 16}).Short(262, 2).Strips({std::vector<uint8_t>(6, 0)});
         }),
         TIF_ERR_DEPTH, "3 samples of 16, 16, 16 bits; without --strict it is read"},
        {"RGBA", rgbPlus(2), TIF_ERR_FORMAT, "4 samples per pixel, RGB with alpha; without --strict it is read"},
        {"CMYK", rgbPlus(5), TIF_ERR_FORMAT, "4 samples per pixel, CMYK"},
        {"CMYK with one BitsPerSample value", build([](TiffWriter &w) {
             // A single BitsPerSample value for four samples makes this a refusal of depth, where
             // the CMYK image above, with four values, is one of format. The words are the same
             // for both.
             w.Dir().Long(256, 2).Long(257, 2).Short(258, 8).Short(262, 5).Strips({std::vector<uint8_t>(16, 0)});
             w.Short(277, 4);
         }),
         TIF_ERR_DEPTH, "4 samples per pixel, CMYK"},
        {"planar", build([](TiffWriter &w) {
             // The advice differs from that for the planar file tiffcp writes in the next test,
             // which the extended reading can take; here it has to be the command that interleaves
             // the planes.
             w.Dir().Long(256, 2).Long(257, 2).Shorts(258, {8, 8, 8}).Short(262, 2).Strips({std::vector<uint8_t>(12, 0)});
             w.Short(277, 3).Short(284, 2);
         }),
         // One strip for three planes: the extended reading refuses it too.
         TIF_ERR_FORMAT, "planar (separate planes); tiffcp -p contig IN.tif OUT.tif interleaves them, which is read"},
        {"orientation", build([](TiffWriter &w) { Grey(w.Dir()).Short(274, 6); }), TIF_ERR_FORMAT,
         "orientation 6 (rotated 90 degrees)"},
        {"one page of a multi-page document", build([](TiffWriter &w) {
             Grey(w.Dir().Long(254, 2));
             Grey(w.Dir().Long(254, 2));
         }),
         TIF_ERR_FORMAT, "one page of a multi-page document (NewSubfileType 2); without --strict it is read"},
        {"a page by SubfileType", build([](TiffWriter &w) { Grey(w.Dir().Short(255, 3)); }), TIF_ERR_FORMAT,
         "one page of a multi-page document (SubfileType 3); without --strict it is read"},
        {"BigTIFF", bigTiff, TIF_ERR_VERSION, "BigTIFF (version 43)"},
        {"another version", {'M', 'M', 0, 17, 0, 0, 0, 8}, TIF_ERR_VERSION, "TIFF version 17, not 42"},
        {"not a TIFF at all", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, TIF_ERR_NOT_TIFF,
         "not a TIFF at all"},
        {"a PNG", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0}, TIF_ERR_NOT_TIFF,
         "not a TIFF at all (it looks like a PNG image)"},
        {"empty", {}, TIF_ERR_FORMAT, "the file is empty"},
        {"five bytes", {'I', 'I', 42, 0, 8}, TIF_ERR_FORMAT, "the file is 5 bytes long, too short for a TIFF header"},
        {"first directory inside the header", {'I', 'I', 42, 0, 4, 0, 0, 0}, TIF_ERR_FORMAT,
         "the first directory's offset 4 lies inside the header"},
        {"first directory beyond the end", {'I', 'I', 42, 0, 100, 0, 0, 0}, TIF_ERR_FORMAT,
         "directory 1 lies at offset 100, beyond the end of the 8-byte file"},
        {"first directory beyond 2 GiB", {'I', 'I', 42, 0, 0, 0, 0, 0x80}, TIF_ERR_FORMAT,
         "directory 1 lies at offset 2147483648, beyond the 2 GiB that can be reached"},
        {"a directory of no entries", {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}, TIF_ERR_FORMAT, "directory 1 has no entries"},
        {"a directory cut short", {'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0, 0, 1, 4, 0, 1, 0, 0, 0, 4, 0, 0, 0},
         TIF_ERR_FORMAT, "directory 1 is cut short: the file ends inside its 3 entries"},
        {"no StripOffsets", build([](TiffWriter &w) { w.Dir().Long(256, 4).Long(257, 2).Short(258, 8); }),
         TIF_ERR_FORMAT, "the image has no StripOffsets"},
        {"StripOffsets beyond the end", build([](TiffWriter &w) {
             // The file is 62 bytes: 8 of header, 2 for the entry count, four entries of 12, and 4
             // for the link. Two LONGs do not fit in an entry's value field, so 5000 is read as
             // their offset.
             w.Dir().Long(256, 4).Long(257, 2).Short(258, 8).RawEntry(273, kTiffLong, 2, 5000);
         }),
         TIF_ERR_FORMAT, "the 2 values of StripOffsets at offset 5000 lie beyond the end of the 62-byte file"},
        {"a zero denominator", build([](TiffWriter &w) { Grey(w.Dir()).Rational(283, 98, 0); }), TIF_ERR_FORMAT,
         "the image's YResolution has a denominator of 0"},
        {"width 0", build([](TiffWriter &w) { Grey(w.Dir(), 0, 2); }), TIF_ERR_FORMAT,
         "the image's ImageWidth is 0"},
        {"only passed-over directories", build([](TiffWriter &w) { Grey(w.Dir().Long(254, 1)); }), TIF_ERR_FORMAT,
         "every directory is a reduced-resolution image or a transparency mask: there is no full image"},
        {"a loop", build([](TiffWriter &w) { Grey(w.Dir().Long(254, 1)).NextDirectoryOffset(8); }), TIF_ERR_FORMAT,
         "the directory chain loops: directory 1 leads back to an earlier one"},
        {"too long a chain", AfterPassedOver(1024, 72, 72), TIF_ERR_FORMAT,
         "the directory chain is longer than 1024 directories"},
        {"the link after a passed-over directory cut short",
         {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 254, 0, 4, 0, 1, 0, 0, 0, 1, 0, 0, 0}, TIF_ERR_FORMAT,
         "the file ends before the link after directory 1"},
        {"directories that overlap", OverlappingDirectoryChain(1023, 65534), TIF_ERR_FORMAT,
         "its directories overlap: the 2 walked hold more entries than the 811966-byte file has room for"},
        // Old-style LZW: Clear, eight 0x5A, EndOfInformation in 9-bit codes
        // packed from each byte's low end, as some early writers did.
        {"old-style LZW", build([](TiffWriter &w) {
             // The image has 8 pixels, so the strip holds ten codes of 9 bits, 90 bits in 12
             // bytes. Read from the low end, 0x00 and the lowest bit of 0xB5 make 256, the Clear
             // code, and the next nine bits make 0x5A.
             w.Dir().Long(256, 4).Long(257, 2).Short(258, 8).Short(259, 5).Short(262, 1);
             w.Strips({{0x00, 0xB5, 0x68, 0xD1, 0xA2, 0x45, 0x8B, 0x16, 0x2D, 0x5A, 0x02, 0x02}});
         }),
         TIF_ERR_FORMAT,
         "its LZW codes are old-style, in the reverse bit order some early writers used; tiffcp -c lzw IN.tif "
         "OUT.tif rewrites them as TIFF 6.0 does, which is read"},
        // Past the 2 GiB the filter can seek to, in a file of any size.
        {"XResolution beyond 2 GiB", build([](TiffWriter &w) { Grey(w.Dir()).RawEntry(282, 5, 1, 0x80000000u); }),
         TIF_ERR_FORMAT, "the XResolution value at offset 2147483648 lies beyond the 2 GiB the filter can seek to"},
        {"StripOffsets beyond 2 GiB", build([](TiffWriter &w) {
             // 0x90000000 is 2415919104, the number in the sentence. The 2 GiB limit is reported
             // rather than the end of the file, though the offset lies beyond both.
             w.Dir().Long(256, 4).Long(257, 2).Short(258, 8).RawEntry(273, kTiffLong, 2, 0x90000000u);
         }),
         TIF_ERR_FORMAT, "the 2 values of StripOffsets at offset 2415919104 lie beyond the 2 GiB the filter can seek to"},
        // The processor exception a file raises: the density curve's divisor
        // 2 x 10^unit, formed in 32 bits, is 0 from unit 31 on.
        {"GrayResponseUnit 31", build([](TiffWriter &w) {
             // 10^31 holds the factor 2^31, so 2 x 10^31 is a multiple of 2^32 and leaves 0 in 32
             // bits. At unit 30 the product still leaves the top bit set, and the division can be
             // done. The curve has 256 values, one for each level of an 8-bit sample.
             Grey(w.Dir()).Short(290, 31).Shorts(291, std::vector<uint32_t>(256, 100));
         }),
         TIF_ERR_EXCEPTION,
         "GrayResponseUnit 31: its GrayResponseCurve is divided by 2 x 10^31, which wraps to 0 in 32 bits, and the "
         "division faults"},
        {"XResolution beyond the end", xResolutionBeyond, TIF_ERR_FORMAT,
         "the XResolution value at offset 5000 lies beyond the end of the " + std::to_string(xResolutionBeyond.size()) +
             "-byte file"},
        {"a ColorMap of RATIONALs", build([](TiffWriter &w) { Grey(w.Dir()).RawEntry(320, 5, 6, 5000); }),
         TIF_ERR_FORMAT, "ColorMap of field type 5, not SHORT or LONG"},
        {"a GrayResponseCurve of no values", build([](TiffWriter &w) { Grey(w.Dir()).RawEntry(291, 3, 0, 0); }),
         TIF_ERR_FORMAT, "GrayResponseCurve with no values"},
        {"StripByteCounts of 2^30 values", build([](TiffWriter &w) { Grey(w.Dir()).RawEntry(279, 4, 0x40000000, 100); }),
         TIF_ERR_FORMAT, "StripByteCounts with 1073741824 values"},
        {"T4Options beyond TIFF 6.0", build([](TiffWriter &w) { Grey(w.Dir()).Long(292, 8); }), TIF_ERR_FORMAT,
         "T4Options 8 (options TIFF 6.0 does not define)"},
        {"three samples of 1 bit", build([](TiffWriter &w) {
             w.Dir().Long(256, 2).Long(257, 2).Short(258, 1).Short(262, 2).Short(277, 3).Strips({{0, 0}});
         }),
         TIF_ERR_DEPTH, "3 samples of 1 bit"},
        {"rows too long to hold", build([](TiffWriter &w) {
             // The width is 2^31 + 4. In 32-bit arithmetic the row's bits would wrap to 32, a
             // believable row of 4 bytes, so the refusal has to come from the true size.
             w.Dir().Long(256, 2147483652u).Long(257, 2).Short(258, 8).Short(262, 1).Strips({{0, 0}});
         }),
         TIF_ERR_FORMAT, "rows of 2147483652 pixels of 8 bits are too long to hold"},
        // Refused after the structure: by the size a metafile can hold.
        {"wider than a metafile", build([](TiffWriter &w) { Grey(w.Dir(), 40000, 1); }), TIF_ERR_FORMAT,
         "the image is 40000 x 1 pixels, more than a metafile's 32767 units a side"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Describe is told not to import, as the import follows here and its cause is compared
        // word for word.
        FileDescription r = Describe(c.file, c.name, false);
        const uint16_t imported = ImportTiffFile(path_, ImportOptions()).code;
        EXPECT_EQ(CodeName(imported), CodeName(c.code));
        // It is the import's code that is explained. The image 40000 pixels wide has a sound
        // directory, and only the import's code brings out the sentence about its size.
        EXPECT_EQ(RefusalCause(r, imported), c.cause);
    }
}

// Files as a real writer lays them out: tiffcp's copies of small images in
// other compressions, tiles, planes and pages, each refusal with its cause.
TEST_F(FileDescriptionTest, FilesWrittenByTiffcp)
{
    // The tools are looked for through the shell, and without them the test is skipped rather than
    // failed.
    if (system("command -v tiffcp >/dev/null 2>&1 && command -v tiffset >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tiffcp and tiffset (libtiff-tools) are not installed";
    const std::string dir = MakeTempDir("quill-description-tiffcp");
    ASSERT_TRUE(WriteFileBytes(dir + "/bilevel.tif", MakeTiff(MakeTestImage(64, 40, 1, 1, 0, 3), TiffOptions())));
    ASSERT_TRUE(WriteFileBytes(dir + "/rgb.tif", MakeTiff(MakeTestImage(40, 20, 8, 3, 2, 4), TiffOptions())));
    ASSERT_TRUE(WriteFileBytes(dir + "/grey.tif", MakeTiff(MakeTestImage(48, 40, 8, 1, 1, 5), TiffOptions())));
    TiffWriter deep;
    // Written by hand as a source for tiffcp: 4 x 2 samples of two bytes each make the 16 bytes.
    deep.Dir().Long(256, 4).Long(257, 2).Short(258, 16).Short(262, 1).Strips({std::vector<uint8_t>(16, 0)});
    ASSERT_TRUE(WriteFileBytes(dir + "/grey16.tif", deep.Build()));
    struct Case {
        const char *command; // run in dir; writes out.tif
        uint16_t code;
        const char *cause;   // for a file imported, the note on its images
    } cases[] = {
        {"tiffcp -c lzw:2 rgb.tif out.tif", TIF_OK, ""},
        {"tiffcp -c packbits -B bilevel.tif out.tif", TIF_OK, ""},
        {"tiffcp -c g3 bilevel.tif out.tif", TIF_ERR_COMPRESSION, "compression 3, CCITT Group 3 fax; without --strict it is read"},
        {"tiffcp -c g4 bilevel.tif out.tif", TIF_ERR_COMPRESSION, "compression 4, CCITT Group 4 fax; without --strict it is read"},
        {"tiffcp -c jpeg rgb.tif out.tif", TIF_ERR_COMPRESSION, "compression 7, JPEG; without --strict it is read"},
        {"tiffcp -c zip grey.tif out.tif", TIF_ERR_COMPRESSION, "compression 8, Deflate; without --strict it is read"},
        {"tiffcp -c lzma grey.tif out.tif", TIF_ERR_COMPRESSION, "compression 34925, LZMA; tiffcp -c lzw IN.tif OUT.tif rewrites it in LZW, which is read"},
        {"tiffcp -c zstd grey.tif out.tif", TIF_ERR_COMPRESSION, "compression 50000, Zstandard; tiffcp -c lzw IN.tif OUT.tif rewrites it in LZW, which is read"},
        {"tiffcp -t -w 16 -l 16 grey.tif out.tif", TIF_ERR_FORMAT, "tiled (TileWidth 16, TileLength 16); without --strict it is read"},
        {"tiffcp -t -w 16 -l 16 -c lzw -B rgb.tif out.tif", TIF_ERR_FORMAT, "tiled (TileWidth 16, TileLength 16); without --strict it is read"},
        {"tiffcp -p separate rgb.tif out.tif", TIF_ERR_FORMAT, "planar (separate planes); without --strict it is read"},
        {"tiffcp -c none grey16.tif out.tif", TIF_ERR_DEPTH, "16 bits per sample; without --strict it is read"},
        {"tiffcp grey.tif rgb.tif bilevel.tif out.tif", TIF_OK,
         "the file holds 3 images; only the first (directory 1) was imported"},
        {"tiffcp grey.tif rgb.tif out.tif && tiffset -s 254 2 out.tif", TIF_ERR_FORMAT,
         "one page of a multi-page document (NewSubfileType 2); without --strict it is read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // The old out.tif is removed first, so that a command which writes nothing cannot pass
        // with the file of the case before. The parentheses put the output of both halves of an &&
        // under the one redirection and keep their joint exit status.
        std::string command = "cd '" + dir + "' && rm -f out.tif && (" + c.command + ") >/dev/null 2>&1";
        ASSERT_EQ(system(command.c_str()), 0);
        std::vector<uint8_t> bytes;
        {
            // The character is kept in an int so that a byte of 0xFF is not taken for EOF.
            FILE *f = fopen((dir + "/out.tif").c_str(), "rb");
            ASSERT_NE(f, nullptr);
            int ch;
            while ((ch = fgetc(f)) != EOF)
                bytes.push_back((uint8_t)ch);
            fclose(f);
        }
        // The bytes go to the fixture's own path, so the import below reads this copy and not
        // out.tif.
        FileDescription r = Describe(bytes, c.command, false);
        const uint16_t imported = ImportTiffFile(path_, ImportOptions()).code;
        EXPECT_EQ(CodeName(imported), CodeName(c.code));
        // An imported file is checked for its note, which is empty when it holds a single image; a
        // refused one is checked for its cause.
        EXPECT_EQ(imported == TIF_OK ? MoreImagesNote(r) : RefusalCause(r, imported), c.cause);
    }
}

// A file that cannot be opened: the filter's TIF_ERR_PARAM, and the system's words.
TEST_F(FileDescriptionTest, FilesThatCannotBeOpened)
{
    const std::string dir = MakeTempDir("quill-description-open");
    ASSERT_EQ(mkdir((dir + "/folder.tif").c_str(), 0755), 0);
    // Nothing writes to this FIFO, so an ordinary blocking open for reading would wait for ever.
    // Both the import and the description have to turn it away without that.
    ASSERT_EQ(mkfifo((dir + "/fifo.tif").c_str(), 0644), 0);
    struct Case {
        std::string path;
        const char *cause;
    } cases[] = {
        {dir + "/missing.tif", "No such file or directory"},
        {dir + "/folder.tif", "Is a directory"},
        {dir + "/fifo.tif", "a FIFO, not a regular file"},
        {dir + "/missing/in.tif", "No such file or directory"},
    };
    // Describe is not used here, as it would write a file of its own; these paths go straight to
    // the import and to the description.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CodeName(ImportTiffFile(c.path, ImportOptions()).code), "TIF_ERR_PARAM");
        FileDescription r = DescribeFile(c.path, ImportOptions());
        EXPECT_EQ(RefusalCause(r, TIF_ERR_PARAM), c.cause);
    }
}

// The rest of the chain after the image: counted for the note on a file of
// several images, within the cap, and not at all past a loop.
TEST_F(FileDescriptionTest, ImagesOfTheChainAreCounted)
{
    struct Case {
        const char *name;
        std::function<void(TiffWriter &)> make;
        // The first count takes in the directories passed over, the second only full images. A
        // thumbnail, an image and a mask make 3 directories and 1 image, so there is no note.
        uint32_t directories, images;
        const char *note;
    } cases[] = {
        {"one image", [](TiffWriter &w) { Grey(w.Dir()); }, 1, 1, ""},
        {"three pages that do not say so",
         [](TiffWriter &w) {
             // None of the three is marked as a page. With a NewSubfileType of 2 the strict
             // reading would refuse the file instead of importing the first image.
             for (int i = 0; i < 3; ++i)
                 Grey(w.Dir());
         },
         3, 3, "the file holds 3 images; only the first (directory 1) was imported"},
        {"a thumbnail, then the image, then its mask",
         [](TiffWriter &w) {
             Grey(w.Dir().Long(254, 1));
             Grey(w.Dir());
             Grey(w.Dir().Long(254, 4));
         },
         3, 1, ""},
        {"a thumbnail, then two images",
         [](TiffWriter &w) {
             // The note numbers directories from 1 and counts the thumbnail, so the first of the 2
             // images is directory 2.
             Grey(w.Dir().Long(254, 1));
             Grey(w.Dir());
             Grey(w.Dir());
         },
         3, 2, "the file holds 2 images; only the first (directory 2) was imported"},
        {"the image's link loops back to it", [](TiffWriter &w) { Grey(w.Dir()).NextDirectoryOffset(8); }, 1, 1, ""},
        {"the image's link points past the end", [](TiffWriter &w) { Grey(w.Dir()).NextDirectoryOffset(90000); }, 1,
         1, ""},
        // Counted up to the chain's cap, which the file goes past: at least.
        {"1100 images",
         [](TiffWriter &w) {
             // Counting ends at directory 1024, which leaves 76 images unseen. The note therefore
             // says at least.
             for (int i = 0; i < 1100; ++i)
                 Grey(w.Dir());
         },
         1024, 1024, "the file holds at least 1024 images; only the first (directory 1) was imported"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffWriter w;
        c.make(w);
        FileDescription r = Describe(w.Build(), c.name);
        // A broken link after the image must not turn into a refusal: the loop and the offset past
        // the end are both accepted, with the count left at 1.
        ASSERT_EQ(CodeName(r.code), "TIF_OK");
        EXPECT_EQ(r.directories, c.directories);
        EXPECT_EQ(r.images, c.images);
        EXPECT_EQ(MoreImagesNote(r), c.note);
    }
}

// With the extended reading, as quill-tif asks for it: pages are images, the
// page asked for is the one described, and the chain is counted as that walk
// goes; each against the import with the same options.
TEST_F(FileDescriptionTest, ThePageAskedForIsDescribed)
{
    // One reduced image, then three images 4, 5 and 6 pixels wide, so that the width shows which
    // was taken. The argument is their NewSubfileType: 0 says nothing, 2 marks a page, and 3 marks
    // a page that is also a reduced image.
    auto pages = [](uint32_t marked) {
        TiffWriter w;
        Grey(w.Dir().Long(254, 1));
        for (uint32_t i = 0; i < 3; ++i)
            Grey(w.Dir().Long(254, marked), 4 + i, 2);
        return w.Build();
    };
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        // Counted from 0 over full images, while the words and the directory count from 1. Page 1
        // is image 2, in directory 3 behind the reduced one, and is 5 pixels wide.
        uint32_t page;
        uint16_t code;
        // After a refusal the directory and width are 0, but the images stay counted: asking for
        // page 4 still finds 3, which the sentence about image 5 needs.
        uint32_t directory, width, images;
        std::string words; // the note on its images, or the cause of its refusal
    } cases[] = {
        {"the first of three pages", pages(2), 0, TIF_OK, 2, 4, 3,
         "the file holds 3 images; only the first (directory 2) was imported"},
        {"the second of three pages", pages(2), 1, TIF_OK, 3, 5, 3,
         "the file holds 3 images; image 2 (directory 3) was imported"},
        {"the third of three images that do not say they are pages", pages(0), 2, TIF_OK, 4, 6, 3,
         "the file holds 3 images; image 3 (directory 4) was imported"},
        {"a page beyond the chain", pages(2), 4, TIF_ERR_FORMAT, 0, 0, 3,
         "the file holds 3 images, so there is no image 5"},
        {"a page that is also a reduced-resolution image is passed over", pages(3), 0, TIF_ERR_FORMAT, 0, 0, 0,
         "every directory is a reduced-resolution image or a transparency mask: there is no full image"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written here and not through Describe, whose comparison is with a walk that
        // asks for no page and whose description uses the default options.
        ASSERT_TRUE(WriteFileBytes(path_, c.file));
        ImportOptions options;
        options.extended = true;
        options.page = c.page;
        const FileDescription r = DescribeFile(path_, options);
        // The same options go to both calls; with different ones the import and the description
        // could be speaking of different pages.
        EXPECT_EQ(CodeName(ImportTiffFile(path_, options).code), CodeName(c.code));
        EXPECT_EQ(CodeName(r.code), CodeName(c.code));
        EXPECT_EQ(r.directory, c.directory);
        EXPECT_EQ(r.image.width, c.width);
        EXPECT_EQ(r.images, c.images);
        EXPECT_EQ(c.code == TIF_OK ? MoreImagesNote(r) : RefusalCause(r, c.code), c.words);
    }
}

// A directory the file ends inside is one the walk enters (its entries are
// within the walk's allowance), so it is counted: a page cut short after the
// image, and the image itself cut short.
TEST_F(FileDescriptionTest, DirectoriesCutShortAreCounted)
{
    TiffWriter w;
    Grey(w.Dir());
    Grey(w.Dir());
    std::vector<uint8_t> file = w.Build();
    // Keeps the second directory's entry count and its first entry of 12 bytes, and cuts the rest.
    // The walk needs only the first directory for its image, so the file is still accepted, while
    // the second counts both as a directory and as an image.
    file.resize(w.DirectoryOffset(1) + 2 + 12);
    FileDescription r = Describe(file, "the second directory cut short");
    ASSERT_EQ(CodeName(r.code), "TIF_OK");
    EXPECT_EQ(r.directories, 2u);
    EXPECT_EQ(r.images, 2u);
    EXPECT_EQ(MoreImagesNote(r), "the file holds 2 images; only the first (directory 1) was imported");

    // Now the cut falls in the directory of the image itself. The file is refused, but the walk
    // had entered the directory, so it is named as directory 1 and counted.
    file.resize(w.DirectoryOffset(0) + 2 + 12);
    r = Describe(file, "the first directory cut short");
    EXPECT_EQ(CodeName(r.code), "TIF_ERR_FORMAT");
    EXPECT_EQ(r.directory, 1u);
    EXPECT_EQ(r.directories, 1u);
}

} // namespace
