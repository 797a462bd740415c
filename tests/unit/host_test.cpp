// The host side: the placeable WMF header, the PNG writer, one import through
// the filter's exported functions, and the quill-tif command's contract (exit
// codes, its one line of output, no file left behind on failure, a WMF that
// another reader accepts).
#include <gtest/gtest.h>

#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/import_file.h"
#include "host/png_writer.h"
#include "host/wmf_player.h"
#include "platform/portable/testing.h"
#include "tests/fixtures/filter_setup.h"
#include "tests/fixtures/images.h"
#include "tests/fixtures/tiff_writer.h"

namespace {

std::string Hex(uint32_t v)
{
    char t[16];
    snprintf(t, sizeof t, "%06X", v);
    return t;
}

bool Exists(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f)
        fclose(f);
    return f != nullptr;
}

std::vector<uint8_t> ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- placeable header ----

TEST(HostPlaceable, HeaderBytesAndChecksum)
{
    const std::vector<uint8_t> metafile = {1, 2, 3, 4};
    const int32_t bounds[4] = {0, 0, 37, 23};
    std::vector<uint8_t> file;
    ASSERT_TRUE(MakePlaceableWmf(metafile, bounds, 72, &file));
    const std::vector<uint8_t> expected = {
        0xD7, 0xCD, 0xC6, 0x9A, // key
        0x00, 0x00,             // HWmf
        0x00, 0x00, 0x00, 0x00, 0x25, 0x00, 0x17, 0x00, // 0 0 37 23
        0x48, 0x00,             // 72 units per inch
        0x00, 0x00, 0x00, 0x00, // reserved
        0x6B, 0x57,             // 0xCDD7 ^ 0x9AC6 ^ 37 ^ 23 ^ 72
        1, 2, 3, 4};
    EXPECT_EQ(file, expected);

    // Signed and extreme fields: the checksum still makes the 11 words XOR to 0.
    const int32_t extreme[4] = {-5, -32768, 32767, -1};
    ASSERT_TRUE(MakePlaceableWmf(metafile, extreme, 65535, &file));
    ASSERT_EQ(file.size(), 26u);
    uint16_t x = 0;
    for (size_t i = 0; i < 22; i += 2)
        x ^= (uint16_t)(file[i] | (file[i + 1] << 8));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(file[6] | (file[7] << 8), 0xFFFB);
    EXPECT_EQ(file[8] | (file[9] << 8), 0x8000);
    EXPECT_EQ(file[10] | (file[11] << 8), 0x7FFF);
    EXPECT_EQ(file[14] | (file[15] << 8), 0xFFFF);
}

TEST(HostPlaceable, PlainMetafileWhenFieldsDoNotFit)
{
    const std::vector<uint8_t> metafile = {9, 8, 7, 6, 5, 4};
    struct Case {
        const char *name;
        int32_t bounds[4];
        uint32_t unitsPerInch;
    } cases[] = {
        {"right 32768", {0, 0, 32768, 10}, 72},
        {"bottom 100000", {0, 0, 10, 100000}, 72},
        {"left -32769", {-32769, 0, 10, 10}, 72},
        {"unitsPerInch 0", {0, 0, 10, 10}, 0},
        {"unitsPerInch 65536", {0, 0, 10, 10}, 65536},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = {0xEE};
        EXPECT_FALSE(MakePlaceableWmf(metafile, c.bounds, c.unitsPerInch, &file));
        EXPECT_EQ(file, metafile);
    }
}

// ---- PNG ----

TEST(HostPng, WritesWhatLibpngReadsBack)
{
    Raster r;
    r.width = 3;
    r.height = 2;
    r.rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 250, 251, 252, 0, 0, 0};
    std::string dir = MakeTempDir("host-png");
    std::string path = dir + "/r.png";
    std::string error;
    ASSERT_TRUE(WritePng(r, path, &error)) << error;

    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(pixels, r.rgb);

    EXPECT_FALSE(WritePng(r, dir + "/no/such/dir/r.png", &error));
    EXPECT_FALSE(error.empty());
    Raster empty;
    EXPECT_FALSE(WritePng(empty, dir + "/e.png", &error));
    EXPECT_FALSE(Exists(dir + "/e.png"));
}

// ---- one import through the exported functions ----

std::string WriteFixture(const std::string &dir, const std::string &name, const TestImage &image,
                         const TiffOptions &options = TiffOptions())
{
    std::string path = dir + "/" + name;
    EXPECT_TRUE(WriteFileBytes(path, MakeTiff(image, options)));
    return path;
}

TEST(HostImport, PathLimit)
{
    // Through the fixture first, so the filter is attached once whichever
    // test of the binary runs first; LoadFilter then finds it attached.
    EnsureFilterLoaded();
    std::string error;
    ASSERT_TRUE(LoadFilter("", &error)) << error;
    // 259 bytes and its NUL fill filePath exactly and reach the filter (which
    // finds no such file); 260 do not fit and never reach it.
    std::string at259 = "/tmp/" + std::string(254, 'a');
    ImportOutcome fits = ImportTiffFile(at259, ImportOptions());
    EXPECT_TRUE(fits.hostError.empty()) << fits.hostError;
    EXPECT_EQ(fits.code, 5301); // TIF_ERR_PARAM: cannot be opened

    ImportOutcome tooLong = ImportTiffFile(at259 + "a", ImportOptions());
    EXPECT_NE(tooLong.hostError.find("path too long"), std::string::npos) << tooLong.hostError;
    EXPECT_EQ(tooLong.code, 0);
    EXPECT_TRUE(tooLong.metafile.empty());
}

TEST(HostImport, MetafilePlaysAsTheImageAndNothingIsLeft)
{
    // Through the fixture first, so the filter is attached once whichever
    // test of the binary runs first; LoadFilter then finds it attached.
    EnsureFilterLoaded();
    std::string error;
    ASSERT_TRUE(LoadFilter("", &error)) << error;
    std::string dir = MakeTempDir("host-import");
    struct Case {
        const char *name;
        TestImage image;
        bool scale;
        uint32_t factor; // pixels per image pixel in the played metafile
    } cases[] = {
        {"8-bit grey", MakeTestImage(13, 7, 8, 1, 1), false, 1},
        {"bilevel", MakeTestImage(21, 5, 1, 1, 0), false, 1},
        {"4-bit palette", MakeTestImage(9, 6, 4, 1, 3), false, 1},
        {"RGB", MakeTestImage(11, 4, 8, 3, 2), false, 1},
        // 72 dpi file on a 72 dpi device at zoom 2/1: twice the size.
        {"8-bit grey scaled 2x", MakeTestImage(13, 7, 8, 1, 1), true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = WriteFixture(dir, "in.tif", c.image);
        ImportOptions options;
        options.scale = c.scale;
        options.zoomNum = (uint16_t)c.factor;
        options.deviceDpiX = options.deviceDpiY = 72;
        int64_t metafilesBefore = LiveMetafiles(), globalsBefore = LiveGlobalBlocks();
        int64_t gdiBefore = LiveGdiObjects();
        ImportOutcome o = ImportTiffFile(path, options);
        ASSERT_TRUE(o.hostError.empty()) << o.hostError;
        ASSERT_EQ(o.code, 0);
        // The host deleted the metafile, freed the options block and the device.
        EXPECT_EQ(LiveMetafiles(), metafilesBefore);
        EXPECT_EQ(LiveGlobalBlocks(), globalsBefore);
        EXPECT_EQ(LiveGdiObjects(), gdiBefore);
        EXPECT_EQ(o.unscaled, c.scale ? 0 : 1);
        EXPECT_EQ(o.unitsPerInch, 72u);
        const uint32_t w = c.image.width * c.factor, h = c.image.height * c.factor;
        EXPECT_EQ(o.bounds[0], 0);
        EXPECT_EQ(o.bounds[1], 0);
        ASSERT_EQ(o.bounds[2], (int32_t)w);
        ASSERT_EQ(o.bounds[3], (int32_t)h);
        Raster r;
        ASSERT_TRUE(PlayMetafile(o.metafile.data(), o.metafile.size(), w, h, &r, &error)) << error;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(Hex(r.At(x, y)), Hex(ExpectedColor(c.image, x / c.factor, y / c.factor, 1)))
                    << "pixel " << x << "," << y;
    }
}

// ---- the quill-tif command ----

struct RunResult {
    int exitCode = -1;
    std::string out, err;
};

RunResult RunQuillTif(const std::string &dir, const std::string &args)
{
    std::string outPath = dir + "/stdout.txt", errPath = dir + "/stderr.txt";
    std::string command = std::string(QUILL_BINARY_DIR "/host/quill-tif ") + args + " >" + outPath + " 2>" + errPath;
    int status = std::system(command.c_str());
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::vector<uint8_t> out = ReadAll(outPath), err = ReadAll(errPath);
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
}

TEST(HostCli, SuccessWritesAPlaceableWmfThatLibwmfReads)
{
    std::string dir = MakeTempDir("host-cli-ok");
    std::string in = WriteFixture(dir, "in.tif", MakeTestImage(37, 23, 8, 3, 2));
    std::string wmf = dir + "/out.wmf", png = dir + "/out.png";

    RunResult r = RunQuillTif(dir, in + " " + wmf + " --png " + png);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, wmf + ": bounds 0 0 37 23, unitsPerInch 72\n");
    std::vector<uint8_t> file = ReadAll(wmf);
    ASSERT_GT(file.size(), 22u + 18u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 4), (std::vector<uint8_t>{0xD7, 0xCD, 0xC6, 0x9A}));
    EXPECT_FALSE(Exists(wmf + ".tmp"));
    std::vector<uint8_t> pngBytes = ReadAll(png);
    ASSERT_GE(pngBytes.size(), 8u);
    EXPECT_EQ(pngBytes[1], 'P');
    EXPECT_FALSE(Exists(png + ".tmp"));

    std::string gd = dir + "/gd.png";
    std::string command = "wmf2gd -o " + gd + " " + wmf + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wmf2gd status " << status;
    EXPECT_FALSE(ReadAll(gd).empty());

    // Scaled with a window extent: the line reports the device's figures.
    r = RunQuillTif(dir, in + " " + wmf + " --scale --zoom 3/2 --window --device-dpi 144,72 --device-bits 8");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, wmf + ": bounds 0 0 111 34, unitsPerInch 144\n");
}

TEST(HostCli, FailuresLeaveNoFile)
{
    std::string dir = MakeTempDir("host-cli-fail");
    std::string notTiff = dir + "/not.tif";
    ASSERT_TRUE(WriteFileBytes(notTiff, {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}));
    // Wider than the picture the command is willing to render.
    std::string wide = WriteFixture(dir, "wide.tif", MakeTestImage(16385, 1, 1, 1, 0));
    std::string wmf = dir + "/out.wmf", png = dir + "/out.png";
    struct Case {
        const char *name;
        std::string args;
        int exitCode;
        const char *inStderr;
    } cases[] = {
        {"not a TIFF", notTiff + " " + wmf, 1, "TIF_ERR_NOT_TIFF (5307): "},
        {"missing file", dir + "/none.tif " + wmf, 1, "TIF_ERR_PARAM (5301)"},
        {"PNG too large", wide + " " + wmf + " --png " + png, 1, "16384"},
        {"no arguments", "", 2, "usage"},
        {"one argument", notTiff, 2, "usage"},
        {"three arguments", notTiff + " " + wmf + " extra", 2, "usage"},
        {"unknown option", notTiff + " " + wmf + " --frobnicate", 2, "--frobnicate"},
        {"zoom above 65535", notTiff + " " + wmf + " --zoom 1/65536", 2, "--zoom"},
        {"zoom without a denominator", notTiff + " " + wmf + " --zoom 3", 2, "--zoom"},
        {"zoom without a value", notTiff + " " + wmf + " --zoom", 2, "--zoom"},
        {"device bits 7", notTiff + " " + wmf + " --device-bits 7", 2, "--device-bits"},
        {"device dpi not a number", notTiff + " " + wmf + " --device-dpi 9x", 2, "--device-dpi"},
        {"filter module natively", notTiff + " " + wmf + " --filter x.flt", 2, "--filter"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = RunQuillTif(dir, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.inStderr), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        for (const std::string &p : {wmf, wmf + ".tmp", png, png + ".tmp"})
            EXPECT_FALSE(Exists(p)) << p;
    }

    RunResult help = RunQuillTif(dir, "--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: quill-tif INPUT.tif OUTPUT.wmf"), std::string::npos);
    RunResult version = RunQuillTif(dir, "--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("quill-tif ", 0), 0u);
}

} // namespace
