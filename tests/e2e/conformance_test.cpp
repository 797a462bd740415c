// Files written by libtiff's tiffcp, imported at image size and played back,
// against libtiff's own decode of the same file: tiffcp turns each one back
// into uncompressed strips, which a small reader here maps to colours by the
// file's own photometric tags. Covers every accepted depth and photometric,
// odd widths, partial last strips and bands, both byte orders, uncompressed,
// LZW with and without the predictor, PackBits and Modified Huffman, and with
// the extended reading Deflate with and without the predictor and JPEG of
// grey and YCbCr (RGB) images (libtiff asks the same library for RGB: the
// pixels are the same); and the
// files libtiff writes outside the accepted subset, which must be refused
// with the right code.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/result_codes.h"
#include "host/import/import_file.h"
#include "host/preview/wmf_player.h"
#include "tests/fixtures/encoders.h"
#include "tests/fixtures/images.h"
#include "tests/unit/metafile_check.h"
#include "tests/fixtures/tiff_writer.h"

namespace {

// Checks the importer against libtiff by two routes from one file. A test image is written as a
// TIFF, tiffcp rewrites it in the form under test, and a second tiffcp run unpacks that into a
// plain reference. ReadReference loads the reference, while DrawsAsReference imports the file
// itself, plays the metafile and compares each pixel with ReferenceColor. The refusal test needs
// no reference and compares result codes instead. Each test skips itself when tiffcp is not
// installed, and all share one temporary directory, so output names must differ between tests.
const std::string &TempDir()
{
    static const std::string dir = MakeTempDir("quill_conformance");
    return dir;
}

// The shell's exit status tells whether tiffcp is on the path; the callers then skip instead of
// failing.
bool HaveTiffcp() { return system("command -v tiffcp >/dev/null 2>&1") == 0; }

// Only the exit status counts, as the tool's messages are discarded. Callers put quotes round the
// paths, because the shell parses the command.
bool RunTool(const std::string &command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A file that cannot be opened gives an empty vector, which ReadReference then reports as not a
// TIFF.
std::vector<uint8_t> ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What libtiff wrote into an uncompressed file: the first directory's image
// and its rows, strips concatenated. Independent of the filter's reader.
struct ReferenceImage {
    // The defaults of 1 for samples and fillOrder are those TIFF gives to absent tags, so a file
    // that leaves them out is still read rightly.
    uint32_t width = 0, height = 0, bits = 0, samples = 1, photometric = 0, fillOrder = 1;
    std::vector<uint32_t> colorMap;
    std::vector<uint8_t> rows;
    // Rows are padded to whole bytes: 33 pixels of 1 bit take (33 + 7) / 8 = 5 bytes, and 7 pixels
    // of 4 bits take (28 + 7) / 8 = 4.
    uint32_t RowBytes() const { return (bits * samples * width + 7) / 8; }
};

bool ReadReference(const std::vector<uint8_t> &f, ReferenceImage *out, std::string *error)
{
    if (f.size() < 8 || !((f[0] == 'I' && f[1] == 'I') || (f[0] == 'M' && f[1] == 'M'))) {
        *error = "not a TIFF";
        return false;
    }
    const bool big = f[0] == 'M';
    // Reads past the end give 0 instead of failing, so a cut-off directory shows up as missing
    // values. Offsets are 64-bit so that adding to a 32-bit file offset cannot wrap.
    auto u16 = [&](uint64_t at) -> uint32_t {
        if (at + 2 > f.size())
            return 0;
        return big ? (uint32_t)(f[at] << 8 | f[at + 1]) : (uint32_t)(f[at] | f[at + 1] << 8);
    };
    auto u32 = [&](uint64_t at) -> uint32_t {
        return big ? (u16(at) << 16 | u16(at + 2)) : (u16(at) | u16(at + 2) << 16);
    };
    // Reads all the values of one directory entry. Type 3 is a 2-byte SHORT; any other type is
    // taken as 4 bytes wide. Values that fit in 4 bytes stand in the entry itself, otherwise it
    // holds their offset: two SHORTs are inline, three (6 bytes) are elsewhere. The loop also
    // stops at the end of the file, so a huge count cannot run on.
    auto values = [&](uint64_t entry) {
        uint32_t type = u16(entry + 2), count = u32(entry + 4), size = type == 3 ? 2 : 4;
        uint64_t at = (uint64_t)count * size <= 4 ? entry + 8 : u32(entry + 8);
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < count && at + (uint64_t)size * i < f.size(); ++i)
            v.push_back(size == 2 ? u16(at + 2 * (uint64_t)i) : u32(at + 4 * (uint64_t)i));
        return v;
    };
    uint64_t dir = u32(4);
    uint32_t entries = u16(dir);
    std::vector<uint32_t> offsets, counts;
    for (uint32_t i = 0; i < entries; ++i) {
        // The entries follow a 2-byte count and take 12 bytes each, so entry 3 starts at dir + 38.
        uint64_t e = dir + 2 + 12 * (uint64_t)i;
        std::vector<uint32_t> v = values(e);
        if (v.empty())
            continue;
        switch (u16(e)) {
        case 256: out->width = v[0]; break;
        case 257: out->height = v[0]; break;
        case 258: out->bits = v[0]; break;
        case 259:
            // Rows are taken from the strips as they stand, so packed data would be compared as if
            // it were pixels.
            if (v[0] != 1) {
                *error = "the reference is compressed";
                return false;
            }
            break;
        case 262: out->photometric = v[0]; break;
        case 266: out->fillOrder = v[0]; break;
        case 273: offsets = v; break;
        case 277: out->samples = v[0]; break;
        case 279: counts = v; break;
        case 320: out->colorMap = v; break;
        default: break;
        }
    }
    // Offsets and byte counts are paired by index below, so the two lists must be equally long.
    if (offsets.empty() || offsets.size() != counts.size()) {
        *error = "no strips";
        return false;
    }
    for (size_t s = 0; s < offsets.size(); ++s) {
        // The count is compared with what remains after the offset, because adding the two 32-bit
        // values could wrap round. The first test keeps the subtraction from going below zero.
        if (offsets[s] > f.size() || counts[s] > f.size() - offsets[s]) {
            *error = "strip outside the file";
            return false;
        }
        // Each strip begins on a new row and rows are whole bytes, so strips joined in order form
        // one run of rows that can be indexed by y.
        out->rows.insert(out->rows.end(), f.begin() + offsets[s], f.begin() + offsets[s] + counts[s]);
    }
    // ReferenceColor indexes rows without a bounds check and relies on this. Surplus bytes after
    // the last row are accepted.
    if (out->rows.size() < (size_t)out->RowBytes() * out->height) {
        *error = "fewer rows than the image has";
        return false;
    }
    return true;
}

// The colour of a pixel by TIFF 6.0's photometric rules. Modified Huffman
// data is drawn with 0 as white whatever the tag says, as fax viewers do.
uint32_t ReferenceColor(const ReferenceImage &r, uint32_t x, uint32_t y, bool faxData)
{
    const uint8_t *row = r.rows.data() + (size_t)y * r.RowBytes();
    // Three samples are taken to be 8 bits each and stored together, pixel after pixel.
    if (r.samples == 3) {
        const uint8_t *p = row + 3 * (size_t)x;
        return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    }
    uint32_t bit = x * r.bits;
    // The leftmost pixel sits in the high bits. At 4 bits, x = 2 gives bit 8, so byte 1 shifted by
    // 4, the high half; x = 3 gives bit 12, so byte 1 shifted by 0, the low half. At 8 bits the
    // shift is 0 throughout.
    uint32_t level = (row[bit / 8] >> (8 - r.bits - bit % 8)) & ((1u << r.bits) - 1);
    uint32_t maxLevel = (1u << r.bits) - 1;
    if (r.photometric == 3) {
        uint32_t n = 1u << r.bits;
        // The map holds 16-bit values, of which the high byte is kept: all reds, then all greens,
        // then all blues. With 16 colours, level 5 uses entries 5, 21 and 37. A map that is too
        // short makes at() throw, which fails the test.
        auto c = [&](uint32_t i) { return r.colorMap.at(i) >> 8; };
        return c(level) << 16 | c(n + level) << 8 | c(2 * n + level);
    }
    // Exact for the depths used here, as 255 divides by 1, 15 and 255: level 7 of 4 bits becomes 7
    // * 255 / 15 = 119.
    uint32_t v = level * 255 / maxLevel;
    // One test for both reasons, so fax data with photometric 0 is inverted once, not twice. Fax
    // data with photometric 1 is inverted too.
    if (r.photometric == 0 || faxData)
        v = 255 - v;
    return v << 16 | v << 8 | v;
}

// Imports the file at image size and compares every drawn pixel with the
// reference; the text says what differs.
::testing::AssertionResult DrawsAsReference(const std::string &path, const ReferenceImage &ref, bool faxData,
                                            bool extended = false)
{
    ImportOptions options;
    options.extended = extended;
    ImportOutcome o = ImportTiffFile(path, options);
    if (!o.hostError.empty())
        return ::testing::AssertionFailure() << "host: " << o.hostError;
    if (o.code != TIF_OK)
        return ::testing::AssertionFailure() << "refused with " << ResultCodeName(o.code);
    if (o.bounds[2] != (int32_t)ref.width || o.bounds[3] != (int32_t)ref.height)
        return ::testing::AssertionFailure() << "bounds " << o.bounds[2] << "x" << o.bounds[3];
    ::testing::AssertionResult sound = metafile_check::RecordedSoundly(o.metafile, o.bounds[2], o.bounds[3]);
    if (!sound)
        return sound;
    Raster raster;
    std::string error;
    if (!PlayMetafile(o.metafile.data(), o.metafile.size(), ref.width, ref.height, &raster, &error))
        return ::testing::AssertionFailure() << "player: " << error;
    uint32_t wrong = 0;
    char first[96] = "";
    for (uint32_t y = 0; y < ref.height; ++y) {
        for (uint32_t x = 0; x < ref.width; ++x) {
            uint32_t want = ReferenceColor(ref, x, y, faxData), got = raster.At(x, y);
            if (got != want && wrong++ == 0)
                snprintf(first, sizeof first, "(%u,%u) drawn %06X, libtiff %06X", x, y, got, want);
        }
    }
    if (wrong != 0)
        return ::testing::AssertionFailure() << wrong << " pixels differ, first " << first;
    return ::testing::AssertionSuccess();
}

// bits counts one sample, not a pixel, so rgb has 8 bits and 3 samples. Photometric is the TIFF
// tag value: 0 white is zero, 1 black is zero, 2 RGB, 3 palette.
struct Kind {
    const char *name;
    uint32_t bits, samples, photometric;
};

const Kind kKinds[] = {
    {"bilevel_black0", 1, 1, 1}, {"bilevel_white0", 1, 1, 0}, {"grey4", 4, 1, 1},   {"palette4", 4, 1, 3},
    {"grey8_white0", 8, 1, 0},   {"grey8", 8, 1, 1},          {"palette8", 8, 1, 3}, {"rgb", 8, 3, 2},
};

// Widths of one pixel, less than a byte of bits, just past a 32-bit word, and
// wide enough that a band holds few rows; heights that leave the last strip
// and the last band partly filled.
struct Size {
    uint32_t width, height;
};
// With 16 rows to a strip, these heights leave 13, 13, 13 and 5 rows in the last one.
const Size kSizes[] = {{1, 61}, {7, 45}, {33, 29}, {1001, 37}};

// The file name takes its row count from the text after the first three characters, so entries
// must keep the form "-r n" or be empty, which leaves the strip size to tiffcp.
const char *const kRowsPerStrip[] = {"-r 1", "-r 3", "-r 16", ""};

TEST(ConformanceLibtiff, TiffcpFilesDrawAsLibtiffDecodesThem)
{
    if (!HaveTiffcp())
        GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
    int files = 0, matched = 0, variant = 0;
    // A tall narrow image as well: its uncompressed and run-length bands end
    // before the image does.
    std::vector<std::pair<Kind, Size>> images;
    for (const Kind &k : kKinds)
        for (const Size &s : kSizes)
            images.push_back({k, s});
    images.push_back({kKinds[5], {33, 1200}});
    images.push_back({kKinds[7], {33, 700}});

    for (size_t i = 0; i < images.size(); ++i) {
        const Kind &k = images[i].first;
        const Size &s = images[i].second;
        TestImage image = MakeTestImage(s.width, s.height, k.bits, k.samples, k.photometric, 100 + (uint32_t)i);
        std::string base = TempDir() + "/" + k.name + "_" + std::to_string(s.width) + "x" + std::to_string(s.height);
        ASSERT_TRUE(WriteFileBytes(base + ".tif", MakeTiff(image, TiffOptions())));

        std::vector<std::string> compressions = {"none", "lzw", "packbits", "zip"};
        if (k.bits == 8) {
            compressions.push_back("lzw:2");
            compressions.push_back("zip:p2");
        }
        // JPEG of grey and RGB (which tiffcp stores as YCbCr, subsampled 2 x 2).
        if (k.bits == 8 && k.photometric != 3) {
            compressions.push_back("jpeg");
            compressions.push_back("jpeg:r");
        }
        // tiffcp's options, then libtiff's own decode of the file in strips
        // (of the source for planes, which tiffcp does not join again when
        // compressed) against the import; Deflate, JPEG, tiles and planes are
        // read with the extension only.
        auto check = [&](const std::string &name, const std::string &options, bool extended) {
            SCOPED_TRACE(name + " (tiffcp " + options + ")");
            ASSERT_TRUE(RunTool("tiffcp " + options + " '" + base + ".tif' '" + name + ".tif'"));
            const bool planes = options.find("separate") != std::string::npos;
            ASSERT_TRUE(RunTool("tiffcp -s -c none -f msb2lsb '" + (planes ? base : name) + ".tif' '" + name +
                                "_ref.tif'"));
            ReferenceImage ref;
            std::string error;
            ASSERT_TRUE(ReadReference(ReadBytes(name + "_ref.tif"), &ref, &error)) << error;
            ASSERT_EQ(ref.fillOrder, 1u);
            ++files;
            ::testing::AssertionResult same = DrawsAsReference(name + ".tif", ref, false, extended);
            EXPECT_TRUE(same);
            matched += same ? 1 : 0;
        };
        for (const std::string &compression : compressions) {
            const bool deflate = compression.compare(0, 3, "zip") == 0;
            const bool jpeg = compression.compare(0, 4, "jpeg") == 0;
            for (const char *order : {"-B", "-L"}) {
                // JPEG strips hold whole rows of 16 x 16 blocks (YCbCr 2 x 2).
                const char *rows = jpeg ? (variant % 2 ? "-r 16" : "-r 48") : kRowsPerStrip[variant % 4];
                // Every third file stores its bits in FillOrder 2 (not JPEG's,
                // which libtiff writes as they are).
                const bool reversed = variant++ % 3 == 2 && !jpeg;
                std::string name =
                    base + "_" + compression + order + (rows[0] ? rows + 3 : "all") + (reversed ? "_lsb" : "");
                std::string options =
                    std::string("-c ") + compression + " " + order + " " + rows + (reversed ? " -f lsb2msb" : "");
                check(name, options, deflate || jpeg);
            }
            // Deflate and JPEG in tiles, and Deflate in planes (tiffcp
            // separates 8-bit samples; libtiff cannot read JPEG's YCbCr planes).
            if (!deflate && !jpeg)
                continue;
            std::vector<std::string> pieces = {"-t -w 16 -l 16 -B", "-t -w 32 -l 48 -L"};
            if (deflate && k.samples == 3)
                pieces.push_back("-p separate -r 5 -B");
            for (const std::string &layout : pieces) {
                const std::string name = base + "_" + compression + "_pieces" + std::to_string(variant++);
                check(name, "-c " + compression + " " + layout, true);
            }
        }
    }
    printf("[ conformance ] %d files written by tiffcp, %d drawn as libtiff decodes them\n", files, matched);
    RecordProperty("files", files);
    RecordProperty("matched", matched);
}

TEST(ConformanceLibtiff, ModifiedHuffmanDrawsAsLibtiffDecodesIt)
{
    if (!HaveTiffcp())
        GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
    struct Case {
        const char *name;
        uint32_t width, height, photometric, rowsPerStrip;
        ByteOrder order;
        bool fillOrder2;
    };
    // Strip heights mostly leave a short last strip: 40 rows by 7 leave 5, and 420 by 50 leave 20.
    // A width of 2600 exceeds 2560, the longest run one make-up code can express, so a run across
    // the whole row would need more than one.
    const Case cases[] = {
        {"narrow", 1, 20, 0, 0, ByteOrder::kLittle, false},
        {"odd_width_strips", 33, 40, 0, 7, ByteOrder::kBig, false},
        {"black_is_zero", 77, 30, 1, 8, ByteOrder::kLittle, false},
        {"wide_partial_band", 1001, 420, 0, 50, ByteOrder::kLittle, false},
        {"long_runs", 2600, 12, 0, 5, ByteOrder::kBig, false},
        {"fill_order_2", 100, 25, 0, 10, ByteOrder::kLittle, true},
    };
    int files = 0, matched = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image = MakeTestImage(c.width, c.height, 1, 1, c.photometric, 7);
        TiffOptions options;
        options.order = c.order;
        // The tag value 2 only labels the data, so it must go with the encoder set on the next
        // line.
        options.compression = 2;
        options.encoder = EncodeModifiedHuffman;
        options.rowsPerStrip = c.rowsPerStrip;
        options.fillOrder2 = c.fillOrder2;
        std::string name = TempDir() + "/mh_" + c.name;
        ASSERT_TRUE(WriteFileBytes(name + ".tif", MakeTiff(image, options)));
        ASSERT_TRUE(RunTool("tiffcp -c none -f msb2lsb '" + name + ".tif' '" + name + "_ref.tif'"));
        ReferenceImage ref;
        std::string error;
        ASSERT_TRUE(ReadReference(ReadBytes(name + "_ref.tif"), &ref, &error)) << error;
        ++files;
        ::testing::AssertionResult same = DrawsAsReference(name + ".tif", ref, true);
        EXPECT_TRUE(same);
        matched += same ? 1 : 0;
    }
    printf("[ conformance ] %d Modified Huffman files, %d drawn as libtiff decodes them\n", files, matched);
    RecordProperty("files", files);
    RecordProperty("matched", matched);
}

// A 16-bit image of TiffWriter's own making: libtiff's tools keep the depth.
std::vector<uint8_t> SixteenBitTiff(uint32_t samples)
{
    const uint32_t width = 5, height = 3;
    std::vector<uint8_t> strip((size_t)width * height * samples * 2);
    // The cast wraps at 256, so byte 7 is 259 - 256 = 3. The values matter little, since these
    // files are expected to be refused for their depth.
    for (size_t i = 0; i < strip.size(); ++i)
        strip[i] = (uint8_t)(i * 37);
    TiffWriter w;
    w.Dir().Long(256, width).Long(257, height);
    // BitsPerSample carries one value for each sample, hence three for RGB.
    if (samples == 3)
        w.Shorts(258, {16, 16, 16});
    else
        w.Short(258, 16);
    w.Short(259, 1).Short(262, samples == 3 ? 2 : 1).Strips({strip}).Short(277, samples).Long(278, height);
    return w.Build();
}

TEST(ConformanceLibtiff, FilesOutsideTheSubsetAreRefused)
{
    if (!HaveTiffcp())
        GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
    const std::string dir = TempDir();
    TestImage bilevel = MakeTestImage(64, 40, 1, 1, 0, 3);
    TestImage rgb = MakeTestImage(40, 20, 8, 3, 2, 4);
    TestImage grey = MakeTestImage(48, 40, 8, 1, 1, 5);
    ASSERT_TRUE(WriteFileBytes(dir + "/subset_bilevel.tif", MakeTiff(bilevel, TiffOptions())));
    ASSERT_TRUE(WriteFileBytes(dir + "/subset_rgb.tif", MakeTiff(rgb, TiffOptions())));
    ASSERT_TRUE(WriteFileBytes(dir + "/subset_grey.tif", MakeTiff(grey, TiffOptions())));
    ASSERT_TRUE(WriteFileBytes(dir + "/subset_grey16.tif", SixteenBitTiff(1)));
    ASSERT_TRUE(WriteFileBytes(dir + "/subset_rgb16.tif", SixteenBitTiff(3)));

    struct Case {
        const char *name;
        const char *source;
        const char *tiffcp;
        uint16_t code;
    };
    const Case cases[] = {
        {"CCITT Group 3", "subset_bilevel", "-c g3", TIF_ERR_COMPRESSION},
        {"CCITT Group 3 2-D", "subset_bilevel", "-c g3:2d", TIF_ERR_COMPRESSION},
        {"CCITT Group 4", "subset_bilevel", "-c g4", TIF_ERR_COMPRESSION},
        {"tiles", "subset_grey", "-t -w 16 -l 16", TIF_ERR_FORMAT},
        {"tiles, LZW, big-endian", "subset_rgb", "-t -w 16 -l 16 -c lzw -B", TIF_ERR_FORMAT},
        {"16-bit grey", "subset_grey16", "-c none", TIF_ERR_DEPTH},
        {"16-bit grey, LZW", "subset_grey16", "-c lzw", TIF_ERR_DEPTH},
        {"16-bit RGB", "subset_rgb16", "-c none -B", TIF_ERR_DEPTH},
        {"separate planes", "subset_rgb", "-p separate", TIF_ERR_FORMAT},
        {"separate planes, PackBits", "subset_rgb", "-p separate -c packbits", TIF_ERR_FORMAT},
        // Read only with the extended reading.
        {"Deflate", "subset_grey", "-c zip", TIF_ERR_COMPRESSION},
        {"Deflate with the predictor, big-endian", "subset_rgb", "-c zip:p2 -B", TIF_ERR_COMPRESSION},
        {"JPEG, YCbCr", "subset_rgb", "-c jpeg", TIF_ERR_COMPRESSION},
        {"JPEG, grey", "subset_grey", "-c jpeg -B", TIF_ERR_COMPRESSION},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = dir + "/refused_" + std::to_string(n++) + ".tif";
        ASSERT_TRUE(RunTool(std::string("tiffcp ") + c.tiffcp + " '" + dir + "/" + c.source + ".tif' '" + out + "'"));
        ImportOutcome o = ImportTiffFile(out, ImportOptions());
        ASSERT_EQ(o.hostError, "");
        EXPECT_STREQ(ResultCodeName(o.code), ResultCodeName(c.code));
        EXPECT_TRUE(o.metafile.empty());
    }
}

} // namespace
