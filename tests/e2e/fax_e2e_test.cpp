// CCITT Group 3 and 4 end to end: bilevel images that libtiff compresses
// (tiffcp -c g3, g3:2d, g3:fill, g3:2d:fill, g4) in both byte orders, both
// FillOrders and strips of several sizes draw, with the extended reading, what
// libtiff decodes from them; without it they are refused as today. Damaged
// strips keep the rows before the damage and are white from there to their end.
#include <stdio.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/result_codes.h"
#include "decode/run_length.h"
#include "host/convert/file_description.h"
#include "host/import/import_file.h"
#include "host/preview/wmf_player.h"
#include "tests/fixtures/corpus.h"
#include "tests/fixtures/encoders.h"
#include "tests/fixtures/images.h"
#include "tests/unit/metafile_check.h"

namespace {

const std::string &TempDir()
{
    static const std::string dir = MakeTempDir("quill-fax-e2e");
    return dir;
}

bool RunCommand(const std::string &command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool HaveTiffTools() { return RunCommand("command -v tiffcp") && RunCommand("command -v tiffinfo"); }

std::string CommandOutput(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::vector<uint8_t> ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ImportOptions Extended()
{
    ImportOptions o;
    o.extended = true;
    return o;
}

// Imports a file and plays its metafile; false (with a failure) if either fails.
bool Draw(const std::string &path, uint32_t width, uint32_t height, Raster *raster,
          const ImportOptions &options = Extended())
{
    ImportOutcome out = ImportTiffFile(path, options);
    EXPECT_EQ(out.hostError, "") << path;
    EXPECT_EQ(out.code, 0) << path;
    if (out.code != 0 || !out.hostError.empty())
        return false;
    EXPECT_TRUE(metafile_check::RecordedSoundly(out.metafile, out.bounds[2], out.bounds[3])) << path;
    std::string error;
    bool played = PlayMetafile(out.metafile.data(), out.metafile.size(), width, height, raster, &error);
    EXPECT_TRUE(played) << path << ": " << error;
    return played;
}

// Row y of a drawing equals row y of the reference; inverted, colours are
// exchanged: CCITT data draws 0 as white whatever Photometric says, where
// libtiff's uncompressed copy of a BlackIsZero image draws 0 as black.
bool SameRow(const Raster &got, const Raster &want, uint32_t y, bool inverted)
{
    const uint32_t flip = inverted ? 0xFFFFFF : 0;
    for (uint32_t x = 0; x < got.width; x++)
        if (got.At(x, y) != (want.At(x, y) ^ flip))
            return false;
    return true;
}

bool WhiteRow(const Raster &r, uint32_t y)
{
    for (uint32_t x = 0; x < r.width; x++)
        if (r.At(x, y) != 0xFFFFFF)
            return false;
    return true;
}

std::string Decompress(const std::string &fax, const std::string &name);

TEST(FaxE2e, EveryCaseDrawsTheImagePixelForPixel)
{
    for (const CorpusCase &c : FaxCorpus()) {
        SCOPED_TRACE(c.name);
        const TestImage &img = c.image;
        std::string path = TempDir() + "/" + c.name + ".tif";
        ASSERT_TRUE(WriteFileBytes(path, MakeTiff(img, c.options)));
        Raster raster;
        ASSERT_TRUE(Draw(path, img.width, img.height, &raster));
        for (uint32_t y = 0; y < img.height; y++)
            for (uint32_t x = 0; x < img.width; x++)
                ASSERT_EQ(raster.At(x, y), ExpectedColor(img, x, y, c.options.compression))
                    << "pixel " << x << "," << y;
        EXPECT_EQ(ImportTiffFile(path, ImportOptions()).code, TIF_ERR_COMPRESSION);
    }
}

// One strip several read windows long: rows are reloaded from their first
// byte, at whatever bit of it they begin, and decode as if read at once.
TEST(FaxE2e, AStripLongerThanTheReadWindowDecodesAsOne)
{
    TestImage img = MakeTestImage(1728, 500, 1, 1, 0, 77);
    for (uint8_t &b : img.pixels)
        b ^= (uint8_t)((&b - img.pixels.data()) * 2654435761u >> 13); // scattered pixels: long codings
    const struct {
        const char *name;
        uint32_t compression, t4Options;
        StripEncoder encoder;
    } codings[] = {
        {"t6", 4, 0, EncodeGroup4},
        {"t4_2d", 3, 1,
         [](const std::vector<uint8_t> &rows, uint32_t rowBytes, uint32_t width, uint32_t count) {
             return EncodeGroup3(rows, rowBytes, width, count, true, false);
         }},
        {"t4_1d", 3, 0,
         [](const std::vector<uint8_t> &rows, uint32_t rowBytes, uint32_t width, uint32_t count) {
             return EncodeGroup3(rows, rowBytes, width, count, false, false);
         }},
    };
    for (const auto &c : codings) {
        SCOPED_TRACE(c.name);
        TiffOptions o;
        o.compression = c.compression;
        o.t4Options = c.t4Options;
        o.encoder = c.encoder;
        std::vector<uint8_t> file = MakeTiff(img, o);
        ASSERT_GT(file.size(), 4u * kReadWindowSize);
        std::string path = TempDir() + "/long_strip_" + c.name + ".tif";
        ASSERT_TRUE(WriteFileBytes(path, file));
        Raster raster;
        ASSERT_TRUE(Draw(path, img.width, img.height, &raster));
        for (uint32_t y = 0; y < img.height; y++) {
            std::vector<uint32_t> got(img.width), want(img.width);
            for (uint32_t x = 0; x < img.width; x++) {
                got[x] = raster.At(x, y);
                want[x] = ExpectedColor(img, x, y, c.compression);
            }
            ASSERT_TRUE(got == want) << "row " << y;
        }
    }
}

TEST(FaxE2e, TheFixtureEncoderDecodesInLibtiff)
{
    if (!HaveTiffTools())
        GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
    for (const CorpusCase &c : FaxCorpus()) {
        SCOPED_TRACE(c.name);
        std::string path = TempDir() + "/ours_" + c.name + ".tif";
        ASSERT_TRUE(WriteFileBytes(path, MakeTiff(c.image, c.options)));
        Raster ours, libtiff;
        ASSERT_TRUE(Draw(path, c.image.width, c.image.height, &ours));
        ASSERT_TRUE(Draw(Decompress(path, "ours_" + c.name), c.image.width, c.image.height, &libtiff));
        for (uint32_t y = 0; y < c.image.height; y++)
            ASSERT_TRUE(SameRow(ours, libtiff, y, c.image.photometric == 1)) << "row " << y;
    }
}

struct Source {
    const char *name;
    uint32_t width, height, photometric;
};

// Widths of one pixel, across bytes, a fax line, past an extended make-up
// code (2560) and of two bands.
const Source kSources[] = {
    {"w1", 1, 9, 0}, {"w33", 33, 40, 1}, {"w257", 257, 60, 0}, {"w1728", 1728, 80, 1}, {"w2600", 2600, 20, 0},
    {"w9000", 9000, 6, 1},
};

struct Variant {
    const char *name;
    const char *flags; // tiffcp's: byte order, FillOrder, rows per strip
};

const Variant kVariants[] = {
    {"ii", "-L"},
    {"mm_r7", "-B -r 7"},
    {"ii_fill2_r1", "-L -f lsb2msb -r 1"},
    {"mm_fill2_r5", "-B -f lsb2msb -r 5"},
};

const char *const kCodings[] = {"g3", "g3:2d", "g3:fill", "g3:2d:fill", "g4"};

std::string Plain(const Source &s, uint32_t seed)
{
    TestImage img = MakeTestImage(s.width, s.height, 1, 1, s.photometric, seed);
    std::string path = TempDir() + "/plain_" + s.name + ".tif";
    EXPECT_TRUE(WriteFileBytes(path, MakeTiff(img, TiffOptions())));
    return path;
}

std::string Compress(const std::string &plain, const std::string &coding, const std::string &flags,
                     const std::string &name)
{
    std::string out = TempDir() + "/" + name + ".tif";
    EXPECT_TRUE(RunCommand("tiffcp -c " + coding + " " + flags + " '" + plain + "' '" + out + "'")) << name;
    return out;
}

std::string Decompress(const std::string &fax, const std::string &name)
{
    std::string out = TempDir() + "/" + name + "_back.tif";
    EXPECT_TRUE(RunCommand("tiffcp -c none '" + fax + "' '" + out + "'")) << name;
    return out;
}

TEST(FaxE2e, FilesLibtiffCompressesDrawWhatLibtiffDecodes)
{
    if (!HaveTiffTools())
        GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
    uint32_t seed = 11;
    for (const Source &s : kSources) {
        std::string plain = Plain(s, seed++);
        for (const char *coding : kCodings) {
            for (const Variant &v : kVariants) {
                std::string name = std::string(s.name) + "_" + coding + "_" + v.name;
                for (char &c : name)
                    if (c == ':')
                        c = '-';
                SCOPED_TRACE(name);
                std::string fax = Compress(plain, coding, v.flags, name);
                std::string back = Decompress(fax, name);
                Raster ours, libtiff;
                ASSERT_TRUE(Draw(fax, s.width, s.height, &ours));
                ASSERT_TRUE(Draw(back, s.width, s.height, &libtiff));
                bool white = false, black = false;
                for (uint32_t y = 0; y < s.height; y++) {
                    ASSERT_TRUE(SameRow(ours, libtiff, y, s.photometric == 1)) << "row " << y;
                    (WhiteRow(ours, y) ? white : black) = true;
                }
                EXPECT_TRUE(black) << "a blank drawing proves little";
                // A host that does not ask for the extension gets what it got before.
                ImportOutcome strict = ImportTiffFile(fax, ImportOptions());
                EXPECT_EQ(strict.code, TIF_ERR_COMPRESSION);
                EXPECT_TRUE(strict.metafile.empty());
            }
        }
    }
}

// The strips of a file as tiffinfo -s lists them: offset and byte count.
std::vector<std::pair<uint32_t, uint32_t>> Strips(const std::string &path)
{
    std::vector<std::pair<uint32_t, uint32_t>> strips;
    std::string text = CommandOutput("tiffinfo -s '" + path + "' 2>/dev/null");
    size_t at = 0;
    while ((at = text.find(": [", at)) != std::string::npos) {
        unsigned long offset = 0, count = 0;
        if (sscanf(text.c_str() + at, ": [ %lu, %lu]", &offset, &count) == 2)
            strips.push_back({(uint32_t)offset, (uint32_t)count});
        at += 3;
    }
    return strips;
}

void WriteAll(const std::string &path, const std::vector<uint8_t> &bytes) { ASSERT_TRUE(WriteFileBytes(path, bytes)); }

// The strip's byte count in the file: the run of all counts as 4-byte words,
// found in the file's bytes, with the one changed.
bool SetByteCount(std::vector<uint8_t> &file, const std::vector<std::pair<uint32_t, uint32_t>> &strips,
                  size_t strip, uint32_t count)
{
    const bool big = file[0] == 'M';
    auto word = [big](uint32_t v) {
        std::vector<uint8_t> w(4);
        for (int i = 0; i < 4; i++)
            w[big ? 3 - i : i] = (uint8_t)(v >> (8 * i));
        return w;
    };
    std::vector<uint8_t> run;
    for (const auto &s : strips) {
        std::vector<uint8_t> w = word(s.second);
        run.insert(run.end(), w.begin(), w.end());
    }
    auto it = std::search(file.begin(), file.end(), run.begin(), run.end());
    if (it == file.end())
        return false;
    std::vector<uint8_t> w = word(count);
    std::copy(w.begin(), w.end(), it + 4 * (std::ptrdiff_t)strip);
    return true;
}

TEST(FaxE2e, ADamagedStripKeepsItsRowsBeforeTheDamageAndIsWhiteAfter)
{
    if (!HaveTiffTools())
        GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
    const Source s = {"damaged", 257, 60, 0};
    const uint32_t rowsPerStrip = 10;
    std::string plain = Plain(s, 5);
    for (std::string coding : {"g4", "g3", "g3:2d", "g3:2d:fill"}) {
        for (const char *damage : {"zeros from the middle", "count halved"}) {
            std::string name = "damaged_" + coding + (damage[0] == 'z' ? "_zeros" : "_cut");
            for (char &c : name)
                if (c == ':')
                    c = '-';
            SCOPED_TRACE(name);
            std::string fax = Compress(plain, coding, "-r 10", name);
            std::string back = Decompress(fax, name);
            std::vector<std::pair<uint32_t, uint32_t>> strips = Strips(fax);
            ASSERT_EQ(strips.size(), 6u);
            std::vector<uint8_t> file = ReadBytes(fax);
            // Strip 2 of 6: its second half made zeros (an invalid code), or
            // its count halved, with strip 3's bytes right after it.
            const auto [offset, count] = strips[2];
            if (damage[0] == 'z') {
                std::fill(file.begin() + offset + count / 2, file.begin() + offset + count, 0);
            } else {
                ASSERT_EQ(strips[3].first, offset + count);
                ASSERT_TRUE(SetByteCount(file, strips, 2, count / 2));
            }
            std::string damaged = TempDir() + "/" + name + "_damaged.tif";
            WriteAll(damaged, file);
            Raster ours, libtiff;
            ASSERT_TRUE(Draw(damaged, s.width, s.height, &ours));
            ASSERT_TRUE(Draw(back, s.width, s.height, &libtiff));
            uint32_t kept = 0;
            for (uint32_t y = 0; y < s.height; y++) {
                const bool inDamaged = y / rowsPerStrip == 2;
                if (!inDamaged) {
                    ASSERT_TRUE(SameRow(ours, libtiff, y, false)) << "row " << y;
                } else if (y == 2 * rowsPerStrip + kept && SameRow(ours, libtiff, y, false)) {
                    kept++;
                } else {
                    ASSERT_TRUE(WhiteRow(ours, y)) << "row " << y;
                }
            }
            EXPECT_GT(kept, 0u);
            EXPECT_LT(kept, rowsPerStrip);
        }
    }
}

TEST(FaxE2e, NothingDecodedOrUncompressedModeIsRefused)
{
    if (!HaveTiffTools() || !RunCommand("command -v tiffset"))
        GTEST_SKIP() << "libtiff-tools is not installed";
    const Source s = {"refused", 40, 20, 0};
    std::string plain = Plain(s, 9);
    // Every strip zero from its first byte: no row can be drawn.
    std::string fax = Compress(plain, "g4", "-r 5", "refused_g4");
    std::vector<uint8_t> file = ReadBytes(fax);
    for (const auto &[offset, count] : Strips(fax))
        std::fill(file.begin() + offset, file.begin() + offset + count, 0);
    std::string blank = TempDir() + "/refused_g4_zeros.tif";
    WriteAll(blank, file);
    EXPECT_EQ(ImportTiffFile(blank, Extended()).code, TIF_ERR_FORMAT);
    EXPECT_EQ(RefusalCause(DescribeFile(blank, Extended()), TIF_ERR_FORMAT), "its strip data is cut short or damaged");
    // T4Options bit 1: uncompressed mode, which is not decoded.
    std::string g3 = Compress(plain, "g3", "", "refused_g3_uncompressed");
    ASSERT_TRUE(RunCommand("tiffset -s 292 2 '" + g3 + "'"));
    EXPECT_EQ(ImportTiffFile(g3, Extended()).code, TIF_ERR_COMPRESSION);
    EXPECT_EQ(RefusalCause(DescribeFile(g3, Extended()), TIF_ERR_COMPRESSION),
              "CCITT Group 3 uncompressed mode (T4Options 2), which is not decoded");
    EXPECT_EQ(ImportTiffFile(g3, ImportOptions()).code, TIF_ERR_COMPRESSION);
    // T6Options bit 1 only allows uncompressed mode: a Group 4 file that does not use it is read.
    std::string g4 = Compress(plain, "g4", "", "allowed_g4_uncompressed");
    ASSERT_TRUE(RunCommand("tiffset -s 293 2 '" + g4 + "'"));
    EXPECT_EQ(ImportTiffFile(g4, Extended()).code, TIF_OK);
}

} // namespace
