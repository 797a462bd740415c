// The extended reading's pictures (alpha, 16-bit and 2-bit samples) against
// libtiff's RGBA interface: tiff2rgba reads each file as libtiff reads it for
// display, and every pixel the metafile draws must equal that, composited over
// a white page. The files are the fixture writer's (uncompressed, LZW with and
// without the predictor, PackBits, both byte orders, FillOrder 2) and what
// tiffcp makes of them. Without the extension each is refused as today.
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

::testing::AssertionResult DrawsAsLibtiff(const std::string &path, const Picture &p)
{
    const std::string ref = path + ".rgba.tif";
    if (!RunTool("tiff2rgba -c none '" + path + "' '" + ref + "'"))
        return ::testing::AssertionFailure() << "tiff2rgba failed";
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    if (!ReadRgba(ReadBytes(ref), &w, &h, &rgba) || w != p.width || h != p.height)
        return ::testing::AssertionFailure() << "tiff2rgba's raster unreadable";

    ImportOptions strict, extended;
    extended.extended = true;
    // Today's refusal: a BitsPerSample of 2 or 4 values is malformed to the
    // baseline, any other of these depths unsupported.
    ImportOutcome baseline = ImportTiffFile(path, strict);
    const uint16_t today = p.kind.samples == 2 || p.kind.samples == 4 ? TIF_ERR_FORMAT : TIF_ERR_DEPTH;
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
        ASSERT_TRUE(WriteFileBytes(path, MakePictureTiff(c.picture, c.options)));
        ::testing::AssertionResult same = DrawsAsLibtiff(path, c.picture);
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
    const char *const variants[] = {"-c none -B -r 1", "-c lzw -L -r 5", "-c packbits -B", "-c lzw:2 -L -r 16",
                                    "-c lzw:2 -B -r 2 -f lsb2msb"};
    int files = 0, matched = 0, n = 0;
    for (const PictureKind &k : PictureKinds()) {
        for (uint32_t width : {5u, 301u}) {
            Picture p = MakePicture(k, width, 37, ByteOrder::kLittle, 40 + (uint32_t)n++);
            const std::string base = TempDir() + "/tiffcp_" + k.name + "_" + std::to_string(width);
            ASSERT_TRUE(WriteFileBytes(base + ".tif", MakePictureTiff(p, TiffOptions())));
            int v = 0;
            for (const char *options : variants) {
                if (k.bits == 2 && std::string(options).find(":2") != std::string::npos)
                    continue; // libtiff has no differencing for 2-bit samples
                const std::string name = base + "_" + std::to_string(v++) + ".tif";
                SCOPED_TRACE(name + " (tiffcp " + options + ")");
                ASSERT_TRUE(RunTool(std::string("tiffcp ") + options + " '" + base + ".tif' '" + name + "'"));
                ::testing::AssertionResult same = DrawsAsLibtiff(name, p);
                EXPECT_TRUE(same);
                ++files;
                matched += same ? 1 : 0;
            }
        }
    }
    printf("[ pictures ] %d files written by tiffcp, %d drawn as libtiff reads them\n", files, matched);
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
        ASSERT_TRUE(WriteFileBytes(path, MakePictureTiff(c.picture, c.options)));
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
