// The extended reading's pictures (alpha, 16-bit and 2-bit samples) against
// libtiff's RGBA interface: tiff2rgba reads each file as libtiff reads it for
// display, and every pixel the metafile draws must equal that, composited over
// a white page. The files are the fixture writer's (uncompressed, LZW with and
// without the predictor, PackBits, both byte orders, FillOrder 2) and what
// tiffcp makes of them (Deflate as well). Without the extension each is refused as today.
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
#include "tests/fixtures/pictures.h"
#include "tests/unit/metafile_check.h"

namespace {

const std::string &TempDir()
{
    static const std::string dir = MakeTempDir("quill_pictures");
    return dir;
}

bool HaveTools() { return system("command -v tiffcp >/dev/null 2>&1 && command -v tiff2rgba >/dev/null 2>&1") == 0; }

bool RunTool(const std::string &command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::vector<uint8_t> ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The RGBA raster tiff2rgba writes (uncompressed, 8-bit RGBA, top row first),
// read on its own here.
bool ReadRgba(const std::vector<uint8_t> &f, uint32_t *width, uint32_t *height, std::vector<uint8_t> *rgba)
{
    if (f.size() < 8)
        return false;
    const bool big = f[0] == 'M';
    auto u16 = [&](uint64_t at) -> uint32_t {
        return at + 2 > f.size() ? 0 : big ? (uint32_t)(f[at] << 8 | f[at + 1]) : (uint32_t)(f[at] | f[at + 1] << 8);
    };
    auto u32 = [&](uint64_t at) -> uint32_t { return big ? (u16(at) << 16 | u16(at + 2)) : (u16(at) | u16(at + 2) << 16); };
    auto values = [&](uint64_t entry) {
        uint32_t type = u16(entry + 2), count = u32(entry + 4), size = type == 3 ? 2 : 4;
        uint64_t at = (uint64_t)count * size <= 4 ? entry + 8 : u32(entry + 8);
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < count && at + (uint64_t)size * i < f.size(); ++i)
            v.push_back(size == 2 ? u16(at + 2 * (uint64_t)i) : u32(at + 4 * (uint64_t)i));
        return v;
    };
    uint64_t dir = u32(4);
    std::vector<uint32_t> offsets, counts;
    uint32_t samples = 0, fillOrder = 1;
    for (uint32_t i = 0, n = u16(dir); i < n; ++i) {
        uint64_t e = dir + 2 + 12 * (uint64_t)i;
        std::vector<uint32_t> v = values(e);
        if (v.empty())
            continue;
        switch (u16(e)) {
        case 256: *width = v[0]; break;
        case 257: *height = v[0]; break;
        case 259: if (v[0] != 1) return false; break;
        case 266: fillOrder = v[0]; break;
        case 273: offsets = v; break;
        case 277: samples = v[0]; break;
        case 279: counts = v; break;
        default: break;
        }
    }
    if (samples != 4 || offsets.size() != counts.size())
        return false;
    rgba->clear();
    for (size_t s = 0; s < offsets.size(); ++s) {
        if (offsets[s] > f.size() || counts[s] > f.size() - offsets[s])
            return false;
        rgba->insert(rgba->end(), f.begin() + offsets[s], f.begin() + offsets[s] + counts[s]);
    }
    // tiff2rgba keeps the source's FillOrder: 2 stores each byte reversed.
    if (fillOrder == 2)
        for (uint8_t &b : *rgba)
            b = ReverseByte(b);
    return rgba->size() >= (size_t)*width * *height * 4;
}

// One channel of libtiff's raster over a white page. libtiff premultiplies
// RGB by unassociated alpha ((c x a + 127) / 255) but hands grey's colour on
// as it is, with the alpha of 8-bit grey and none of 16-bit grey: for grey the
// alpha is the picture's own sample, to 8 bits as libtiff takes RGB's.
uint32_t OverWhite(const Picture &p, uint32_t x, uint32_t y, uint32_t c, uint32_t rasterAlpha)
{
    const PictureKind &k = p.kind;
    if (k.extraSamples != 1 && k.extraSamples != 2)
        return c; // no alpha, or an extra sample to ignore
    const bool grey = k.photometric != 2;
    uint32_t a = rasterAlpha;
    if (grey) {
        uint32_t s = p.Sample(x, y, 1);
        a = k.bits == 16 ? (s + 128) / 257 : s;
    }
    if (k.extraSamples == 2 && grey)
        c = (c * a + 127) / 255;
    uint32_t v = c + 255 - a;
    return v > 255 ? 255 : v;
}

// Today's refusal, by the entry that comes first: a BitsPerSample of 2 or 4
// values is malformed, of 3 values not all 8 unsupported; then a compression
// of the extension's (Deflate, JPEG) is unsupported, tiles and planes are
// malformed (no strips, PlanarConfiguration 2), and any other of these depths
// unsupported.
uint16_t Today(const Picture &p, bool piecesOrPlanes, bool extensionCompression = false)
{
    if (p.kind.samples == 2 || p.kind.samples == 4)
        return TIF_ERR_FORMAT;
    if (p.kind.samples == 3 && p.kind.bits != 8)
        return TIF_ERR_DEPTH;
    if (extensionCompression)
        return TIF_ERR_COMPRESSION;
    return piecesOrPlanes ? TIF_ERR_FORMAT : TIF_ERR_DEPTH;
}

// The file at path imported with the extension against libtiff's RGBA
// raster of the picture's file at source: the same file, or for tiles and
// planes the picture in strips (libtiff 4.5's RGBA interface misplaces the
// samples of edge tiles of grey with alpha and of 16-bit grey, and of grey
// with alpha in planes, where its own reading of the samples does not).
::testing::AssertionResult DrawsAsLibtiff(const std::string &path, const std::string &source, const Picture &p,
                                          uint16_t today)
{
    const std::string ref = path + ".rgba.tif";
    if (!RunTool("tiff2rgba -c none '" + source + "' '" + ref + "'"))
        return ::testing::AssertionFailure() << "tiff2rgba failed";
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    if (!ReadRgba(ReadBytes(ref), &w, &h, &rgba) || w != p.width || h != p.height)
        return ::testing::AssertionFailure() << "tiff2rgba's raster unreadable";

    ImportOptions strict, extended;
    extended.extended = true;
    ImportOutcome baseline = ImportTiffFile(path, strict);
    if (baseline.code != today)
        return ::testing::AssertionFailure() << "without the extension: " << ResultCodeName(baseline.code);
    ImportOutcome o = ImportTiffFile(path, extended);
    if (!o.hostError.empty())
        return ::testing::AssertionFailure() << "host: " << o.hostError;
    if (o.code != TIF_OK)
        return ::testing::AssertionFailure() << "refused with " << ResultCodeName(o.code);
    ::testing::AssertionResult sound = metafile_check::RecordedSoundly(o.metafile, o.bounds[2], o.bounds[3]);
    if (!sound)
        return sound;
    Raster raster;
    std::string error;
    if (!PlayMetafile(o.metafile.data(), o.metafile.size(), w, h, &raster, &error))
        return ::testing::AssertionFailure() << "player: " << error;
    uint32_t wrong = 0;
    char first[128] = "";
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t *q = rgba.data() + ((size_t)y * w + x) * 4;
            uint32_t want = 0;
            for (int i = 0; i < 3; ++i)
                want = want << 8 | OverWhite(p, x, y, q[i], q[3]);
            uint32_t got = raster.At(x, y);
            if (got != want && wrong++ == 0)
                snprintf(first, sizeof first, "(%u,%u) drawn %06X, libtiff %02X%02X%02X alpha %02X, so %06X", x, y,
                         got, q[0], q[1], q[2], q[3], want);
        }
    }
    if (wrong != 0)
        return ::testing::AssertionFailure() << wrong << " pixels differ, first " << first;
    return ::testing::AssertionSuccess();
}

TEST(PicturesLibtiff, FixtureFilesDrawAsLibtiffReadsThem)
{
    if (!HaveTools())
        GTEST_SKIP() << "tiffcp and tiff2rgba (libtiff-tools) are not installed";
    int files = 0, matched = 0;
    for (const PictureCase &c : PictureCorpus()) {
        SCOPED_TRACE(c.name);
        const std::string path = TempDir() + "/" + c.name + ".tif";
        ASSERT_TRUE(WriteFileBytes(path, MakePictureTiff(c.picture, c.options, c.layout)));
        const bool pieces = c.layout.tileWidth != 0 || (c.layout.planes && c.picture.kind.samples > 1);
        std::string source = path;
        if (pieces) {
            source = TempDir() + "/" + c.name + "_in_strips.tif";
            ASSERT_TRUE(WriteFileBytes(source, MakePictureTiff(c.picture, TiffOptions())));
        }
        ::testing::AssertionResult same =
            DrawsAsLibtiff(path, source, c.picture, Today(c.picture, pieces, c.options.compression == 8));
        EXPECT_TRUE(same);
        ++files;
        matched += same ? 1 : 0;
    }
    printf("[ pictures ] %d fixture files, %d drawn as libtiff reads them\n", files, matched);
}

TEST(PicturesLibtiff, TiffcpFilesDrawAsLibtiffReadsThem)
{
    if (!HaveTools())
        GTEST_SKIP() << "tiffcp and tiff2rgba (libtiff-tools) are not installed";
    const char *const variants[] = {"-c none -B -r 1",
                                    "-c lzw -L -r 5",
                                    "-c packbits -B",
                                    "-c lzw:2 -L -r 16",
                                    "-c lzw:2 -B -r 2 -f lsb2msb",
                                    "-c zip -L -r 5",
                                    "-c zip:p2 -B -r 16",
                                    "-t -w 16 -l 16 -c lzw -B",
                                    "-t -w 32 -l 8 -c none -L",
                                    "-t -w 48 -l 5 -c packbits -f lsb2msb",
                                    "-t -w 16 -l 32 -c lzw:2 -L",
                                    "-p separate -c lzw:2 -B -r 4",
                                    "-p separate -c none -L",
                                    "-t -w 16 -l 16 -p separate -c packbits -B",
                                    "-t -w 16 -l 16 -c zip -L",
                                    "-t -w 32 -l 8 -c zip:p2 -B",
                                    "-p separate -c zip:p2 -L -r 4"};
    int files = 0, matched = 0, n = 0;
    for (const PictureKind &k : PictureKinds()) {
        for (uint32_t width : {5u, 301u}) {
            Picture p = MakePicture(k, width, 37, ByteOrder::kLittle, 40 + (uint32_t)n++);
            const std::string base = TempDir() + "/tiffcp_" + k.name + "_" + std::to_string(width);
            ASSERT_TRUE(WriteFileBytes(base + ".tif", MakePictureTiff(p, TiffOptions())));
            int v = 0;
            for (const char *options : variants) {
                const std::string o = options;
                const bool planes = o.find("separate") != std::string::npos;
                if (k.bits == 2 && (o.find(":2") != std::string::npos || o.find(":p2") != std::string::npos))
                    continue; // libtiff has no differencing for 2-bit samples
                if (planes && (k.samples == 1 || k.bits != 8))
                    continue; // tiffcp separates 8-bit samples only (the fixture writer does the rest)
                const std::string name = base + "_" + std::to_string(v++) + ".tif";
                SCOPED_TRACE(name + " (tiffcp " + options + ")");
                ASSERT_TRUE(RunTool(std::string("tiffcp ") + options + " '" + base + ".tif' '" + name + "'"));
                const bool pieces = planes || o.find("-t ") != std::string::npos;
                ::testing::AssertionResult same =
                    DrawsAsLibtiff(name, pieces ? base + ".tif" : name, p,
                                   Today(p, pieces, o.find("-c zip") != std::string::npos));
                EXPECT_TRUE(same);
                ++files;
                matched += same ? 1 : 0;
            }
        }
    }
    printf("[ pictures ] %d files written by tiffcp, %d drawn as libtiff reads them\n", files, matched);
}

// The played pixels of a file imported with the extension at image size.
::testing::AssertionResult Played(const std::string &path, Raster *raster)
{
    ImportOptions extended;
    extended.extended = true;
    ImportOutcome o = ImportTiffFile(path, extended);
    if (!o.hostError.empty() || o.code != TIF_OK)
        return ::testing::AssertionFailure() << path << ": " << o.hostError << ResultCodeName(o.code);
    ::testing::AssertionResult sound = metafile_check::RecordedSoundly(o.metafile, o.bounds[2], o.bounds[3]);
    if (!sound)
        return sound;
    std::string error;
    if (!PlayMetafile(o.metafile.data(), o.metafile.size(), (uint32_t)o.bounds[2], (uint32_t)o.bounds[3], raster,
                      &error))
        return ::testing::AssertionFailure() << "player: " << error;
    return ::testing::AssertionSuccess();
}

// The baseline's kinds (bilevel, 4- and 8-bit grey and palette, RGB) in
// tiles and planes, as tiffcp writes them, draw what their strips draw, which
// the conformance tests hold to libtiff; without the extension they are
// refused as today.
TEST(PicturesLibtiff, BaselineKindsInTilesAndPlanesDrawAsTheirStrips)
{
    if (!HaveTools())
        GTEST_SKIP() << "tiffcp and tiff2rgba (libtiff-tools) are not installed";
    struct Kind {
        uint32_t bits, samples, photometric;
    };
    const Kind kinds[] = {{1, 1, 0}, {1, 1, 1}, {4, 1, 1}, {4, 1, 3}, {8, 1, 0}, {8, 1, 3}, {8, 3, 2}};
    const char *const variants[] = {"-t -w 16 -l 16 -c none -B", "-t -w 32 -l 8 -c lzw -L",
                                    "-t -w 16 -l 48 -c packbits -f lsb2msb", "-t -w 64 -l 16 -c lzw:2 -B",
                                    "-p separate -c lzw -r 3 -L", "-t -w 16 -l 16 -p separate -c none -B"};
    int files = 0, n = 0;
    for (const Kind &k : kinds) {
        for (uint32_t width : {3u, 70u}) {
            TestImage image = MakeTestImage(width, 37, k.bits, k.samples, k.photometric, 300 + (uint32_t)n++);
            const std::string base = TempDir() + "/baseline_" + std::to_string(n);
            ASSERT_TRUE(WriteFileBytes(base + ".tif", MakeTiff(image, TiffOptions())));
            Raster strips;
            ASSERT_TRUE(Played(base + ".tif", &strips));
            int v = 0;
            for (const char *options : variants) {
                const std::string o = options;
                if ((o.find(":2") != std::string::npos || o.find("separate") != std::string::npos) && k.bits != 8)
                    continue; // tiffcp differences and separates 8-bit samples only
                const std::string name = base + "_" + std::to_string(v++) + ".tif";
                SCOPED_TRACE(name + " (tiffcp " + o + ")");
                ASSERT_TRUE(RunTool("tiffcp " + o + " '" + base + ".tif' '" + name + "'"));
                EXPECT_EQ(ImportTiffFile(name, ImportOptions()).code, TIF_ERR_FORMAT);
                Raster pieces;
                ASSERT_TRUE(Played(name, &pieces));
                EXPECT_TRUE(pieces.rgb == strips.rgb) << "the pixels differ from the strips'";
                ++files;
            }
        }
    }
    printf("[ pictures ] %d tiled or planar files of the baseline's kinds\n", files);
}

// Modified Huffman, which libtiff's tools do not write, in tiles of the
// fixture writer's: drawn as the same picture in strips.
TEST(PicturesLibtiff, ModifiedHuffmanTilesDrawAsTheirStrips)
{
    const PictureKind bilevel = {"bilevel", 0, 1, 1, -1};
    for (uint32_t width : {5u, 77u}) {
        SCOPED_TRACE(width);
        Picture p = MakePicture(bilevel, width, 41, ByteOrder::kLittle, 90 + width);
        TiffOptions mh = StripOptions(2, EncodeModifiedHuffman, 7, ByteOrder::kLittle);
        PictureLayout tiles;
        tiles.tileWidth = 32;
        tiles.tileLength = 16;
        const std::string base = TempDir() + "/mh_tiles_" + std::to_string(width);
        ASSERT_TRUE(WriteFileBytes(base + "_strips.tif", MakePictureTiff(p, mh)));
        ASSERT_TRUE(WriteFileBytes(base + ".tif", MakePictureTiff(p, mh, tiles)));
        EXPECT_EQ(ImportTiffFile(base + ".tif", ImportOptions()).code, TIF_ERR_FORMAT);
        Raster strips, pieces;
        ASSERT_TRUE(Played(base + "_strips.tif", &strips));
        ASSERT_TRUE(Played(base + ".tif", &pieces));
        EXPECT_TRUE(pieces.rgb == strips.rgb) << "the pixels differ from the strips'";
    }
}

// Scaled, with a window and zoom, and on a palette device the pictures draw
// as soundly as at image size; the Windows suite holds the records to the
// real GDI's.
TEST(PicturesLibtiff, EveryModeDrawsThePictures)
{
    std::vector<ImportOptions> modes(4);
    modes[0].scale = true;
    modes[1].scale = modes[1].window = true;
    modes[1].zoomNum = 3;
    modes[1].zoomDen = 2;
    modes[2].deviceBits = 8;
    modes[3].scale = true;
    modes[3].deviceBits = 24;
    modes[3].deviceDpiX = modes[3].deviceDpiY = 300;
    int n = 0;
    for (const PictureCase &c : PictureCorpus()) {
        if (n++ % 5 != 0)
            continue;
        SCOPED_TRACE(c.name);
        const std::string path = TempDir() + "/modes_" + c.name + ".tif";
        ASSERT_TRUE(WriteFileBytes(path, MakePictureTiff(c.picture, c.options, c.layout)));
        for (ImportOptions m : modes) {
            m.extended = true;
            ImportOutcome o = ImportTiffFile(path, m);
            ASSERT_EQ(o.hostError, "");
            ASSERT_EQ(o.code, TIF_OK);
            EXPECT_TRUE(metafile_check::RecordedSoundly(o.metafile, o.bounds[2], o.bounds[3]));
        }
    }
}

} // namespace
