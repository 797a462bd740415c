// Deflate images imported with the extended reading and played back: the
// corpus against the images' own colours, and strips that inflate short of
// their rows, are corrupt, or count more than the file holds. (Files written
// by libtiff are in conformance_test.cpp.)
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/result_codes.h"
#include "host/import/import_file.h"
#include "host/preview/wmf_player.h"
#include "tests/fixtures/corpus.h"
#include "tests/fixtures/encoders.h"
#include "tests/fixtures/images.h"
#include "tests/fixtures/tiff_writer.h"
#include "tests/unit/metafile_check.h"

namespace {

const std::string &TempDir()
{
    static const std::string dir = MakeTempDir("quill_deflate_e2e");
    return dir;
}

struct Drawn {
    uint16_t code = 0;
    Raster raster;
};

Drawn ImportAndPlay(const std::string &name, const std::vector<uint8_t> &file, uint32_t width, uint32_t height,
                    bool extended = true)
{
    const std::string path = TempDir() + "/" + name + ".tif";
    EXPECT_TRUE(WriteFileBytes(path, file));
    ImportOptions options;
    options.extended = extended;
    ImportOutcome o = ImportTiffFile(path, options);
    EXPECT_EQ(o.hostError, "");
    Drawn d;
    d.code = o.code;
    if (o.code != TIF_OK)
        return d;
    EXPECT_TRUE(metafile_check::RecordedSoundly(o.metafile, o.bounds[2], o.bounds[3]));
    std::string error;
    EXPECT_TRUE(PlayMetafile(o.metafile.data(), o.metafile.size(), width, height, &d.raster, &error)) << error;
    return d;
}

TEST(DeflateE2e, CorpusDrawsEveryPixel)
{
    std::vector<CorpusCase> corpus = DeflateCorpus();
    ASSERT_FALSE(corpus.empty());
    for (const CorpusCase &c : corpus) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = MakeTiff(c.image, c.options);
        Drawn d = ImportAndPlay(c.name, file, c.image.width, c.image.height);
        ASSERT_EQ(d.code, TIF_OK) << ResultCodeName(d.code);
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < c.image.height; ++y)
            for (uint32_t x = 0; x < c.image.width; ++x)
                wrong += d.raster.At(x, y) != ExpectedColor(c.image, x, y, c.options.compression);
        EXPECT_EQ(wrong, 0u);
        // Without the extension, the file is refused as it always was.
        EXPECT_EQ(ImportAndPlay(c.name + "_strict", file, c.image.width, c.image.height, false).code,
                  TIF_ERR_COMPRESSION);
    }
}

uint32_t Grey(uint8_t v) { return (uint32_t)v << 16 | (uint32_t)v << 8 | v; }

// An 8-bit BlackIsZero image of 8 x 30 in strips of 10 rows, given coded.
std::vector<uint8_t> GreyStrips(const std::vector<std::vector<uint8_t>> &coded, uint32_t compression = 8)
{
    TiffWriter w;
    w.Dir().Long(256, 8).Long(257, 30).Short(258, 8).Short(259, compression).Short(262, 1).Strips(coded);
    return w.Short(277, 1).Long(278, 10).Build();
}

TEST(DeflateStrips, RowsAStripDoesNotFillAreZero)
{
    const std::vector<uint8_t> full = EncodeZlib(std::vector<uint8_t>(80, 0xFF), 6);
    // 3 rows and 4 bytes: the rest of the fourth row and the rows after it are
    // black (0), never the white rows of the strip before, as libtiff leaves them.
    const std::vector<uint8_t> shortStream = EncodeZlib(std::vector<uint8_t>(28, 0x80), 6);
    std::vector<uint8_t> cut = EncodeZlib(std::vector<uint8_t>(80, 0x80), 0);
    cut.resize(40); // a stored block cut short: the whole strip is black
    std::vector<uint8_t> corrupt = full;
    corrupt[2] |= 6; // a reserved block type
    struct Case {
        const char *name;
        std::vector<uint8_t> second;
        uint32_t greyRows, greyBytesInLastRow;
    };
    const Case cases[] = {
        {"ends short", shortStream, 3, 4},
        {"cut", cut, 0, 0},
        {"corrupt", corrupt, 0, 0},
        {"empty", {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Drawn d = ImportAndPlay("short", GreyStrips({full, c.second, full}), 8, 30);
        ASSERT_EQ(d.code, TIF_OK) << ResultCodeName(d.code);
        for (uint32_t y = 0; y < 30; ++y) {
            for (uint32_t x = 0; x < 8; ++x) {
                uint32_t want = 0xFFFFFF;
                if (y >= 10 && y < 20) {
                    const uint32_t r = y - 10;
                    want = r < c.greyRows || (r == c.greyRows && x < c.greyBytesInLastRow) ? Grey(0x80) : 0;
                }
                ASSERT_EQ(d.raster.At(x, y), want) << x << "," << y;
            }
        }
    }
}

// An image of which no strip gives a byte draws nothing of the file: it is
// refused, not drawn as a black picture and reported a success; one good
// strip among damaged ones is enough to draw.
TEST(DeflateStrips, AnImageNoStripOfWhichDecodesIsRefused)
{
    const std::vector<uint8_t> full = EncodeZlib(std::vector<uint8_t>(80, 0xFF), 6);
    std::vector<uint8_t> corrupt = full;
    corrupt[2] |= 6; // a reserved block type
    const std::vector<uint8_t> garbage = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    struct Case {
        const char *name;
        std::vector<std::vector<uint8_t>> strips;
        uint32_t compression;
        uint16_t code;
    } cases[] = {
        {"Deflate, every strip corrupt", {corrupt, corrupt, corrupt}, 8, TIF_ERR_FORMAT},
        {"Deflate, every strip empty", {{}, {}, {}}, 8, TIF_ERR_FORMAT},
        {"Deflate, one good strip", {corrupt, full, corrupt}, 8, TIF_OK},
        {"JPEG, every strip garbage", {garbage, garbage, garbage}, 7, TIF_ERR_FORMAT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResultCodeName(ImportAndPlay("undecodable", GreyStrips(c.strips, c.compression), 8, 30).code),
                  ResultCodeName(c.code));
    }
    // The same in tiles: 32 x 16 in two tiles of 16 x 16.
    const std::vector<uint8_t> tile = EncodeZlib(std::vector<uint8_t>(256, 0xFF), 6);
    std::vector<uint8_t> badTile = tile;
    badTile[2] |= 6;
    for (const auto &tiles : {std::vector<std::vector<uint8_t>>{badTile, badTile}, {badTile, tile}}) {
        TiffWriter w;
        w.Dir().Long(256, 32).Long(257, 16).Short(258, 8).Short(259, 8).Short(262, 1).Short(277, 1);
        w.Long(322, 16).Long(323, 16).Tiles(tiles);
        EXPECT_EQ(ResultCodeName(ImportAndPlay("undecodable-tiles", w.Build(), 32, 16).code),
                  ResultCodeName(tiles[1] == badTile ? TIF_ERR_FORMAT : TIF_OK));
    }
}

TEST(DeflateStrips, ACountBeyondTheFileIsRefused)
{
    const std::vector<uint8_t> rows = EncodeZlib(std::vector<uint8_t>(80, 0x40), 6);
    std::vector<uint8_t> file = GreyStrips({rows, rows, rows});
    // The last strip's data end the file: a count one byte longer reads past it.
    const uint32_t dir = file[4] | file[5] << 8 | file[6] << 16 | (uint32_t)file[7] << 24;
    bool patched = false;
    for (uint32_t i = 0, n = file[dir] | file[dir + 1] << 8; i < n; ++i) {
        const size_t e = dir + 2 + 12 * (size_t)i;
        if ((file[e] | file[e + 1] << 8) != 279)
            continue;
        const size_t at = file[e + 8] | file[e + 9] << 8 | file[e + 10] << 16 | (size_t)file[e + 11] << 24;
        file[at + 8] = (uint8_t)(file[at + 8] + 200);
        patched = true;
    }
    ASSERT_TRUE(patched);
    EXPECT_EQ(ImportAndPlay("count", file, 8, 30).code, TIF_ERR_FORMAT);
}

} // namespace
