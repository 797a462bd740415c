// LZW images imported through the filter and played back: the corpus against
// the images' own colours, files written by libtiff's tiffcp against libtiff's
// own decode of them, and the decoder's strip and band handling seen from the
// metafile it records.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>


#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/result_codes.h"
#include "host/import/import_file.h"
#include "host/preview/wmf_player.h"
#include "tests/fixtures/corpus.h"
#include "tests/fixtures/encoders.h"
#include "tests/fixtures/images.h"
#include "tests/unit/metafile_check.h"
#include "tests/fixtures/tiff_writer.h"

namespace {

const std::string &TempDir()
{
    static const std::string dir = MakeTempDir("quill_lzw_e2e");
    return dir;
}

struct Drawn {
    uint16_t code = 0;
    std::string error; // host or player failure
    Raster raster;
    std::vector<MetafileRecord> records;
};

Drawn ImportAndPlay(const std::string &path, uint32_t width, uint32_t height)
{
    Drawn d;
    ImportOutcome o = ImportTiffFile(path, ImportOptions());
    d.code = o.code;
    d.error = o.hostError;
    if (o.code != TIF_OK || !d.error.empty())
        return d;
    EXPECT_TRUE(metafile_check::RecordedSoundly(o.metafile, o.bounds[2], o.bounds[3])) << path;
    MetafileHeader header;
    if (!ParseMetafile(o.metafile.data(), o.metafile.size(), &header, &d.records, &d.error))
        return d;
    PlayMetafile(o.metafile.data(), o.metafile.size(), width, height, &d.raster, &d.error);
    return d;
}

// Every pixel of the raster against the colour the image asks for.
::testing::AssertionResult PixelsMatch(const Raster &r, const TestImage &image, uint32_t compression)
{
    if (r.width != image.width || r.height != image.height)
        return ::testing::AssertionFailure() << "raster " << r.width << "x" << r.height;
    uint32_t wrong = 0;
    std::string first;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            uint32_t want = ExpectedColor(image, x, y, compression), got = r.At(x, y);
            if (got != want && wrong++ == 0) {
                char text[96];
                snprintf(text, sizeof text, "(%u,%u) drawn %06X, expected %06X", x, y, got, want);
                first = text;
            }
        }
    }
    if (wrong == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " pixels differ, first " << first;
}

TEST(LzwE2e, CorpusDrawsEveryPixel)
{
    std::vector<CorpusCase> corpus = LzwCorpus();
    ASSERT_FALSE(corpus.empty());
    for (const CorpusCase &c : corpus) {
        SCOPED_TRACE(c.name);
        std::string path = WriteTempFile(c.name + ".tif", MakeTiff(c.image, c.options));
        Drawn d = ImportAndPlay(path, c.image.width, c.image.height);
        ASSERT_EQ(d.code, TIF_OK) << ResultCodeName(d.code);
        ASSERT_EQ(d.error, "");
        EXPECT_TRUE(PixelsMatch(d.raster, c.image, 5));
    }
}

// ---- libtiff conformance ----

std::vector<uint8_t> ReadFileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The rows of an uncompressed single-directory TIFF, strips concatenated: a
// small reader of its own, so that the reference does not go through the filter.
bool ReadUncompressedRows(const std::vector<uint8_t> &f, std::vector<uint8_t> *rows, std::string *error)
{
    if (f.size() < 8 || (f[0] != 'I' && f[0] != 'M')) {
        *error = "not a TIFF";
        return false;
    }
    bool big = f[0] == 'M';
    auto u16 = [&](size_t at) -> uint32_t {
        return at + 2 > f.size() ? 0 : big ? (f[at] << 8 | f[at + 1]) : (f[at] | f[at + 1] << 8);
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return at + 4 > f.size() ? 0 : big ? (u16(at) << 16 | u16(at + 2)) : (u16(at) | u16(at + 2) << 16);
    };
    // The values of a SHORT or LONG entry.
    auto values = [&](size_t entry) {
        uint32_t type = u16(entry + 2), count = u32(entry + 4), size = type == 3 ? 2 : 4;
        size_t at = count * size <= 4 ? entry + 8 : u32(entry + 8);
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < count; ++i)
            v.push_back(size == 2 ? u16(at + 2 * i) : u32(at + 4 * i));
        return v;
    };
    size_t dir = u32(4);
    uint32_t entries = u16(dir);
    std::vector<uint32_t> offsets, counts;
    for (uint32_t i = 0; i < entries; ++i) {
        size_t e = dir + 2 + 12 * (size_t)i;
        uint32_t tag = u16(e);
        if (tag == 259 && values(e).at(0) != 1) {
            *error = "compressed";
            return false;
        }
        if (tag == 266 && values(e).at(0) != 1) {
            *error = "FillOrder 2";
            return false;
        }
        if (tag == 273)
            offsets = values(e);
        if (tag == 279)
            counts = values(e);
    }
    if (offsets.empty() || offsets.size() != counts.size()) {
        *error = "no strips";
        return false;
    }
    rows->clear();
    for (size_t s = 0; s < offsets.size(); ++s) {
        if (offsets[s] > f.size() || counts[s] > f.size() - offsets[s]) {
            *error = "strip outside the file";
            return false;
        }
        rows->insert(rows->end(), f.begin() + offsets[s], f.begin() + offsets[s] + counts[s]);
    }
    return true;
}

bool RunCommand(const std::string &command)
{
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(LzwE2eLibtiff, TiffcpFilesDrawAsLibtiffDecodesThem)
{
    if (!RunCommand("command -v tiffcp"))
        GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
    struct Case {
        const char *name;
        TestImage image;
        const char *tiffcp; // options of the LZW conversion
    };
    const Case cases[] = {
        {"grey8", MakeTestImage(120, 50, 8, 1, 1, 21), "-c lzw"},
        {"grey8_predictor_mm", MakeTestImage(120, 50, 8, 1, 1, 22), "-c lzw:2 -B -r 16"},
        {"grey8_noise_table_clears", MakeTestImage(400, 300, 8, 1, 0, 23), "-c lzw -r 300"},
        {"palette8_predictor_fill2", MakeTestImage(64, 33, 8, 1, 3, 24), "-c lzw:2 -f lsb2msb -r 8"},
        {"rgb_predictor", MakeTestImage(90, 40, 8, 3, 2, 25), "-c lzw:2 -r 7"},
        {"rgb_mm", MakeTestImage(90, 40, 8, 3, 2, 26), "-c lzw -B"},
        {"rgb_fill2", MakeTestImage(57, 21, 8, 3, 2, 27), "-c lzw -f lsb2msb -r 4"},
        {"bilevel_fill2", MakeTestImage(200, 60, 1, 1, 1, 28), "-c lzw -f lsb2msb"},
        {"bilevel_mm", MakeTestImage(75, 31, 1, 1, 0, 29), "-c lzw -B -r 10"},
        {"palette4", MakeTestImage(77, 30, 4, 1, 3, 30), "-c lzw -r 5"},
        {"grey4_mm", MakeTestImage(31, 30, 4, 1, 1, 31), "-c lzw -B -r 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string base = TempDir() + "/libtiff_" + c.name;
        TiffOptions plain;
        ASSERT_TRUE(WriteFileBytes(base + "_in.tif", MakeTiff(c.image, plain)));
        ASSERT_TRUE(RunCommand(std::string("tiffcp ") + c.tiffcp + " '" + base + "_in.tif' '" + base + "_lzw.tif'"));
        ASSERT_TRUE(RunCommand("tiffcp -c none -f msb2lsb -L '" + base + "_lzw.tif' '" + base + "_ref.tif'"));

        TestImage reference = c.image;
        std::string error;
        ASSERT_TRUE(ReadUncompressedRows(ReadFileBytes(base + "_ref.tif"), &reference.pixels, &error)) << error;
        ASSERT_GE(reference.pixels.size(), (size_t)c.image.RowBytes() * c.image.height);
        reference.pixels.resize((size_t)c.image.RowBytes() * c.image.height);

        Drawn d = ImportAndPlay(base + "_lzw.tif", c.image.width, c.image.height);
        ASSERT_EQ(d.code, TIF_OK) << ResultCodeName(d.code);
        ASSERT_EQ(d.error, "");
        EXPECT_TRUE(PixelsMatch(d.raster, reference, 5));
    }
}

// ---- strips and bands ----

// An 8-bit BlackIsZero image whose strips are given already coded.
struct GreyStrips {
    uint32_t width = 8;
    uint32_t length = 0;
    uint32_t rowsPerStrip = 0;
    uint32_t predictor = 1;
    std::vector<std::vector<uint8_t>> coded;
};

TiffWriter &GreyHeader(TiffWriter &w, const GreyStrips &g)
{
    w.Dir().Long(256, g.width).Long(257, g.length).Short(258, 8).Short(259, 5).Short(262, 1);
    return w;
}

TiffWriter &GreyTrailer(TiffWriter &w, const GreyStrips &g)
{
    w.Short(277, 1).Long(278, g.rowsPerStrip);
    if (g.predictor != 1)
        w.Short(317, g.predictor);
    return w;
}

std::vector<uint8_t> GreyTiff(const GreyStrips &g, bool withByteCounts = true)
{
    TiffWriter w;
    GreyHeader(w, g).Strips(g.coded, withByteCounts);
    return GreyTrailer(w, g).Build();
}

std::vector<uint8_t> Rows(uint32_t width, uint32_t rows, uint8_t value)
{
    return std::vector<uint8_t>((size_t)width * rows, value);
}

// Rows whose pixels tell their row and column apart.
std::vector<uint8_t> NumberedRows(uint32_t width, uint32_t firstRow, uint32_t rows)
{
    std::vector<uint8_t> out;
    for (uint32_t y = firstRow; y < firstRow + rows; ++y)
        for (uint32_t x = 0; x < width; ++x)
            out.push_back((uint8_t)(y * 9 + x * 2 + 1));
    return out;
}

std::vector<uint8_t> Lzw(const std::vector<uint8_t> &rows) { return EncodeLzw(rows, 0, 0, 0); }

uint32_t Grey(uint8_t v) { return (uint32_t)v << 16 | (uint32_t)v << 8 | v; }

const uint32_t kWhite = 0xFFFFFF; // what the player shows where nothing is drawn

struct Band {
    int32_t top, rows;
    bool operator==(const Band &o) const { return top == o.top && rows == o.rows; }
};

std::ostream &operator<<(std::ostream &os, const Band &b) { return os << "{" << b.top << "," << b.rows << "}"; }

// The (y, height) of every StretchDIBits record: one per band when unscaled.
std::vector<Band> BandsOf(const std::vector<MetafileRecord> &records)
{
    std::vector<Band> bands;
    for (const MetafileRecord &r : records) {
        if (r.function != 0x0F43 || r.params.size() < 22)
            continue;
        auto i16 = [&](size_t at) { return (int32_t)(int16_t)(r.params[at] | r.params[at + 1] << 8); };
        bands.push_back({i16(18), i16(14)}); // yDst, hDst
    }
    return bands;
}

// Rewrites the values of a LONG array entry of a little-endian file built by
// TiffWriter (the values stand at an offset: more than one), starting with
// value number from.
void PatchLongs(std::vector<uint8_t> &f, uint32_t dir, uint16_t tag, const std::vector<uint32_t> &values,
                uint32_t from = 0)
{
    auto u16 = [&](size_t at) { return (uint32_t)(f[at] | f[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    for (uint32_t i = 0, n = u16(dir); i < n; ++i) {
        size_t e = dir + 2 + 12 * (size_t)i;
        if (u16(e) != tag)
            continue;
        ASSERT_GT(u32(e + 4), 1u);
        ASSERT_LE(from + values.size(), u32(e + 4));
        size_t at = u32(e + 8) + 4 * (size_t)from;
        for (uint32_t v : values)
            for (int b = 0; b < 4; ++b)
                f[at++] = (uint8_t)(v >> (8 * b));
        return;
    }
    FAIL() << "no tag " << tag;
}

TEST(LzwStrips, OneBandPerStrip)
{
    // Strip entries after the image that no read could serve: they are not read.
    struct Unreadable {
        bool set;
        uint32_t offset, count;
    };
    struct Case {
        const char *name;
        uint32_t length, rowsPerStrip, strips;
        std::vector<Band> bands;
        Unreadable after;
    };
    const Case cases[] = {
        {"10/10/5", 25, 10, 3, {{0, 10}, {10, 10}, {20, 5}}, {}},
        {"one strip more than the rows need", 20, 10, 3, {{0, 10}, {10, 10}, {20, 0}}, {}},
        {"one strip too few", 25, 10, 2, {{0, 10}, {10, 10}}, {}},
        {"RowsPerStrip beyond the image", 25, 40, 2, {{0, 25}, {25, 0}}, {}},
        {"single row strips", 3, 1, 3, {{0, 1}, {1, 1}, {2, 1}}, {}},
        {"strips of offset 0 and count 0 after the image", 20, 10, 4, {{0, 10}, {10, 10}}, {true, 0, 0}},
        {"a strip beyond the end of the file after the image", 25, 10, 4, {{0, 10}, {10, 10}, {20, 5}},
         {true, 0x7FFFFF00u, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GreyStrips g;
        g.length = c.length;
        g.rowsPerStrip = c.rowsPerStrip;
        for (uint32_t s = 0; s < c.strips; ++s) {
            uint32_t top = s * c.rowsPerStrip;
            uint32_t rows = top >= c.length ? 2 : std::min(c.rowsPerStrip, c.length - top);
            g.coded.push_back(Lzw(NumberedRows(g.width, top, rows)));
        }
        std::vector<uint8_t> file = GreyTiff(g);
        if (c.after.set) {
            const uint32_t first = (c.length + c.rowsPerStrip - 1) / c.rowsPerStrip, n = c.strips - first;
            const uint32_t dir = file[4] | file[5] << 8 | file[6] << 16 | (uint32_t)file[7] << 24; // from the header
            PatchLongs(file, dir, 273, std::vector<uint32_t>(n, c.after.offset), first);
            PatchLongs(file, dir, 279, std::vector<uint32_t>(n, c.after.count), first);
        }
        Drawn d = ImportAndPlay(WriteTempFile("bands.tif", file), g.width, g.length);
        ASSERT_EQ(d.code, TIF_OK) << ResultCodeName(d.code);
        std::vector<Band> bands = BandsOf(d.records);
        // A band of no rows may or may not leave a record behind.
        if (bands.size() + 1 == c.bands.size() && c.bands.back().rows == 0)
            bands.push_back(c.bands.back());
        EXPECT_EQ(bands, c.bands);
        std::vector<uint8_t> want = NumberedRows(g.width, 0, g.length);
        uint32_t drawnRows = std::min(c.length, c.strips * c.rowsPerStrip);
        for (uint32_t y = 0; y < g.length; ++y)
            for (uint32_t x = 0; x < g.width; ++x)
                ASSERT_EQ(d.raster.At(x, y), y < drawnRows ? Grey(want[y * g.width + x]) : kWhite)
                    << x << "," << y;
    }
}

TEST(LzwStrips, RowsAStripDoesNotFillAreZero)
{
    // Strips of 10 rows; the short strip codes 3 rows only. The rows it leaves
    // are black (0), never the white rows of the strip before it.
    struct Case {
        const char *name;
        uint32_t shortStrip;
    };
    for (const Case &c : {Case{"first strip short", 0}, Case{"second strip short", 1}}) {
        SCOPED_TRACE(c.name);
        GreyStrips g;
        g.length = 30;
        g.rowsPerStrip = 10;
        for (uint32_t s = 0; s < 3; ++s)
            g.coded.push_back(Lzw(s == c.shortStrip ? Rows(g.width, 3, 0x80) : Rows(g.width, 10, 0xFF)));
        Drawn d = ImportAndPlay(WriteTempFile("short.tif", GreyTiff(g)), g.width, g.length);
        ASSERT_EQ(d.code, TIF_OK) << ResultCodeName(d.code);
        for (uint32_t y = 0; y < g.length; ++y) {
            uint32_t inStrip = y % 10;
            uint32_t want = y / 10 != c.shortStrip ? kWhite : inStrip < 3 ? Grey(0x80) : 0;
            ASSERT_EQ(d.raster.At(3, y), want) << "row " << y;
        }
    }
}

TEST(LzwStrips, OddStripWithoutEndCodeReadsAZeroPad)
{
    // The second strip is Clear, 'a' (18 bits) in 3 bytes, without 257: its last
    // word is completed by a pad byte whose top bits form a third code. The pad is
    // zero, not the byte the first strip left at that place in the input area.
    GreyStrips g;
    g.length = 2;
    g.rowsPerStrip = 1;
    g.coded = {Lzw(NumberedRows(g.width, 7, 1)), {0x80, 0x18, 0x40}};
    ASSERT_GE(g.coded[0].size(), 4u);
    ASSERT_NE(g.coded[0][3] & 0xE0, 0); // the first strip leaves a nonzero byte 3
    Drawn d = ImportAndPlay(WriteTempFile("pad.tif", GreyTiff(g)), g.width, g.length);
    ASSERT_EQ(d.code, TIF_OK) << ResultCodeName(d.code);
    EXPECT_EQ(d.raster.At(0, 1), Grey('a'));
    for (uint32_t x = 1; x < g.width; ++x)
        EXPECT_EQ(d.raster.At(x, 1), 0u) << x;
}

TEST(LzwStrips, PredictorRestoresSamples)
{
    struct Case {
        const char *name;
        uint32_t samples;
        std::vector<uint8_t> stored; // one row, differenced
        std::vector<uint32_t> colors;
    };
    const Case cases[] = {
        {"8-bit grey", 1, {0, 1, 1, 1}, {0x000000, 0x010101, 0x020202, 0x030303}},
        // Each channel adds the byte three places before it; then red and blue
        // are exchanged into the band and drawn as the file's colours.
        {"RGB", 3, {10, 20, 30, 1, 2, 3, 1, 2, 3, 250, 240, 230}, {0x0A141E, 0x0B1621, 0x0C1824, 0x06080A}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t width = (uint32_t)c.stored.size() / c.samples;
        std::vector<uint8_t> rows;
        for (int r = 0; r < 2; ++r) // every row starts afresh
            rows.insert(rows.end(), c.stored.begin(), c.stored.end());
        TiffWriter w;
        w.Dir().Long(256, width).Long(257, 2);
        if (c.samples == 3)
            w.Shorts(258, {8, 8, 8});
        else
            w.Short(258, 8);
        w.Short(259, 5).Short(262, c.samples == 3 ? 2 : 1).Strips({Lzw(rows)});
        w.Short(277, c.samples).Long(278, 2).Short(317, 2);
        Drawn d = ImportAndPlay(WriteTempFile("predictor.tif", w.Build()), width, 2);
        ASSERT_EQ(d.code, TIF_OK) << ResultCodeName(d.code);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < width; ++x)
                EXPECT_EQ(d.raster.At(x, y), c.colors[x]) << x << "," << y;
    }
}

TEST(LzwStrips, StripLayouts)
{
    const uint32_t width = 24, rowsPerStrip = 5, length = 15;
    std::vector<std::vector<uint8_t>> coded;
    for (uint32_t s = 0; s < 3; ++s)
        coded.push_back(Lzw(NumberedRows(width, s * rowsPerStrip, rowsPerStrip)));
    GreyStrips g;
    g.width = width;
    g.length = length;
    g.rowsPerStrip = rowsPerStrip;
    g.coded = coded;

    struct Case {
        const char *name;
        std::vector<uint8_t> file;
    };
    std::vector<Case> cases;
    cases.push_back({"back to back", GreyTiff(g)});
    cases.push_back({"back to back without StripByteCounts", GreyTiff(g, false)});
    {
        // The first and last counts take in padding after the strip's
        // EndOfInformation, beyond the longest coding of its rows, so those
        // strips are read only that far (the first one grows the input). The
        // last starts where the read of the middle one ended, yet the check
        // of its count against the file has moved the file on: it is sought.
        GreyStrips padded = g;
        for (size_t s : {0, 2})
            padded.coded[s].resize(padded.coded[s].size() + 400, 0);
        cases.push_back({"back to back, counts beyond the longest coding of their rows", GreyTiff(padded)});
    }
    for (bool counts : {true, false}) {
        TiffWriter w;
        GreyHeader(w, g).StripsAt(coded, {1000, 1500, 3001}, counts);
        cases.push_back({counts ? "apart" : "apart without StripByteCounts", GreyTrailer(w, g).Build()});
    }
    {
        // Stored in the order 2, 1, 0: every strip needs a seek backwards.
        TiffWriter w;
        GreyHeader(w, g).Strips({coded[2], coded[1], coded[0]});
        GreyTrailer(w, g);
        std::vector<uint8_t> f = w.Build();
        uint32_t dir = w.DirectoryOffset(0);
        uint32_t start = (uint32_t)f.size();
        // The strips stand right after the directory's entry list; find the first.
        std::vector<uint32_t> offsets(3), counts = {(uint32_t)coded[0].size(), (uint32_t)coded[1].size(),
                                                    (uint32_t)coded[2].size()};
        for (uint32_t at = dir; at + coded[2].size() <= f.size(); ++at)
            if (std::equal(coded[2].begin(), coded[2].end(), f.begin() + at)) {
                start = at;
                break;
            }
        offsets[2] = start;
        offsets[1] = start + counts[2];
        offsets[0] = offsets[1] + counts[1];
        PatchLongs(f, dir, 273, offsets);
        PatchLongs(f, dir, 279, counts);
        cases.push_back({"in reverse order", f});
    }
    {
        // StripByteCounts before StripOffsets with one value for three strips:
        // the strips after the first are read as without counts.
        TiffWriter w;
        GreyHeader(w, g).Longs(279, {(uint32_t)coded[0].size()}).Strips(coded, false);
        cases.push_back({"StripByteCounts shorter than StripOffsets", GreyTrailer(w, g).Build()});
    }

    std::vector<uint8_t> want = NumberedRows(width, 0, length);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Drawn d = ImportAndPlay(WriteTempFile("layout.tif", c.file), width, length);
        ASSERT_EQ(d.code, TIF_OK) << ResultCodeName(d.code);
        for (uint32_t y = 0; y < length; ++y)
            for (uint32_t x = 0; x < width; ++x)
                ASSERT_EQ(d.raster.At(x, y), Grey(want[y * width + x])) << x << "," << y;
    }
}

// Without StripByteCounts a strip is read as long as the longest coding of its
// rows can be: tiny strips and noise, whose codes outgrow the rows they decode
// to, still draw every row.
TEST(LzwStrips, StripsWithoutByteCountsAreReadWhole)
{
    struct Case {
        const char *name;
        TestImage image;
    } cases[] = {
        {"1x1 grey", MakeTestImage(1, 1, 8, 1, 1)},
        {"3x2 grey", MakeTestImage(3, 2, 8, 1, 1)},
        {"1x1 RGB", MakeTestImage(1, 1, 8, 3, 2)},
        {"1x1 bilevel", MakeTestImage(1, 1, 1, 1, 0)},
        {"noise 61x17", MakeTestImage(61, 17, 8, 1, 1)},
    };
    // Noise that LZW cannot shorten.
    for (uint8_t &b : cases[4].image.pixels)
        b = (uint8_t)((&b - cases[4].image.pixels.data()) * 2654435761u >> 13);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffOptions o;
        o.compression = 5;
        o.encoder = EncodeLzw;
        o.withByteCounts = false;
        o.rowsPerStrip = 8;
        std::string path = WriteTempFile(std::string("uncounted-") + c.name + ".tif", MakeTiff(c.image, o));
        Drawn d = ImportAndPlay(path, c.image.width, c.image.height);
        ASSERT_EQ(d.code, TIF_OK) << ResultCodeName(d.code);
        EXPECT_TRUE(PixelsMatch(d.raster, c.image, 5));
    }
}

TEST(LzwStrips, LargeStripByteCountsGrowTheInput)
{
    // The first strip compresses well; the noise strips after it code to more
    // bytes than their rows (beyond the input capacity sized from the rows).
    const uint32_t width = 64, rowsPerStrip = 16;
    std::mt19937 rng(3);
    std::vector<uint8_t> pixels = Rows(width, rowsPerStrip, 0x40);
    for (uint32_t i = 0; i < 3 * width * rowsPerStrip; ++i)
        pixels.push_back((uint8_t)rng());
    GreyStrips g;
    g.width = width;
    g.length = 4 * rowsPerStrip;
    g.rowsPerStrip = rowsPerStrip;
    const size_t stripBytes = (size_t)width * rowsPerStrip;
    for (uint32_t s = 0; s < 4; ++s) {
        std::vector<uint8_t> rows(pixels.begin() + s * stripBytes, pixels.begin() + (s + 1) * stripBytes);
        g.coded.push_back(Lzw(rows));
    }
    ASSERT_GT(g.coded[1].size(), stripBytes + stripBytes / 16);
    Drawn d = ImportAndPlay(WriteTempFile("growth.tif", GreyTiff(g)), width, g.length);
    ASSERT_EQ(d.code, TIF_OK) << ResultCodeName(d.code);
    for (uint32_t y = 0; y < g.length; ++y)
        for (uint32_t x = 0; x < width; ++x)
            ASSERT_EQ(d.raster.At(x, y), Grey(pixels[y * width + x])) << x << "," << y;
}

TEST(LzwStrips, MalformedStripsAreRefused)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> strip;
        uint32_t claimedCount; // 0: the strip's size
        uint16_t rc;
    };
    const std::vector<uint8_t> good = Lzw(Rows(8, 4, 7));
    std::vector<uint8_t> goodThenPadding = good;
    goodThenPadding.resize(good.size() + 200, 0);
    std::vector<uint8_t> noClear = good;
    noClear[0] = 0x10; // the first code is 0x20 or 0x21, not Clear
    // Clear, 'a', 300 (above the next free index 258), EOI; 9 bits each.
    std::vector<uint8_t> aboveNextFree = {0x80, 0x18, 0x65, 0x90, 0x10};
    const Case cases[] = {
        {"empty strip", {}, 0, TIF_ERR_FORMAT},
        {"first code not Clear", noClear, 0, TIF_ERR_FORMAT},
        {"code above the next free index", aboveNextFree, 0, TIF_ERR_FORMAT},
        {"count beyond the end of the file", good, 4000, TIF_ERR_FORMAT},
        // The file holds more than the longest coding of the strip's rows,
        // though not its count: still a truncated file.
        {"count beyond the end of a longer file", goodThenPadding, 4000, TIF_ERR_FORMAT},
        // Without a check against the file this count would size a block of
        // over a gigabyte and fail as memory.
        {"huge count in a small file", good, 400000000, TIF_ERR_FORMAT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GreyStrips g;
        g.length = 4;
        g.rowsPerStrip = 4;
        g.coded = {c.strip};
        std::vector<uint8_t> file;
        if (c.claimedCount == 0) {
            file = GreyTiff(g);
        } else {
            TiffWriter w;
            GreyHeader(w, g).Strips(g.coded, false).Long(279, c.claimedCount);
            file = GreyTrailer(w, g).Build();
        }
        Drawn d = ImportAndPlay(WriteTempFile("malformed.tif", file), g.width, g.length);
        EXPECT_EQ(d.code, c.rc) << ResultCodeName(d.code);
    }
}

} // namespace
