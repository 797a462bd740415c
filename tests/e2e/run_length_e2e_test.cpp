// PackBits and Modified Huffman images end to end: every corpus case imported as
// a host does and played pixel for pixel against the image's colours; and
// conformance with libtiff: files that libtiff compresses (tiffcp, and the CCITT
// writer behind Pillow) draw what libtiff decodes from them, and the fixture
// encoder's Modified Huffman files decode in libtiff to what the filter draws.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/import/import_file.h"
#include "host/preview/wmf_player.h"
#include "tests/fixtures/corpus.h"
#include "tests/fixtures/encoders.h"
#include "tests/fixtures/images.h"
#include "tests/unit/metafile_check.h"

namespace {

const std::string &TempDir()
{
    static const std::string dir = MakeTempDir("quill-run-length-e2e");
    return dir;
}

std::string WriteCase(const std::string &name, const TestImage &image, const TiffOptions &options)
{
    std::string path = TempDir() + "/" + name + ".tif";
    EXPECT_TRUE(WriteFileBytes(path, MakeTiff(image, options)));
    return path;
}

// Imports a file unscaled and plays its metafile; false (with a failure) if either fails.
bool Draw(const std::string &path, uint32_t width, uint32_t height, Raster *raster)
{
    ImportOutcome out = ImportTiffFile(path, ImportOptions());
    EXPECT_EQ(out.hostError, "") << path;
    EXPECT_EQ(out.code, 0) << path;
    if (out.code != 0 || !out.hostError.empty())
        return false;
    EXPECT_EQ(std::vector<int32_t>(out.bounds, out.bounds + 4),
              (std::vector<int32_t>{0, 0, (int32_t)width, (int32_t)height}))
        << path;
    EXPECT_TRUE(metafile_check::RecordedSoundly(out.metafile, out.bounds[2], out.bounds[3])) << path;
    std::string error;
    bool played = PlayMetafile(out.metafile.data(), out.metafile.size(), width, height, raster, &error);
    EXPECT_TRUE(played) << path << ": " << error;
    return played;
}

bool RunCommand(const std::string &command)
{
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool HaveTiffcp() { return RunCommand("command -v tiffcp"); }

// Two drawings of the same image agree pixel for pixel; inverted, bilevel
// colours are exchanged. A BlackIsZero image of Compression 2 draws 0 as white,
// as fax decoders do, where libtiff's uncompressed copy of it draws 0 as black:
// the same pixel values, the opposite colours.
void ExpectSameRaster(const Raster &got, const Raster &want, const std::string &what, bool inverted = false)
{
    const uint32_t flip = inverted ? 0xFFFFFF : 0;
    ASSERT_EQ(got.width, want.width) << what;
    ASSERT_EQ(got.height, want.height) << what;
    for (uint32_t y = 0; y < got.height; y++)
        for (uint32_t x = 0; x < got.width; x++)
            ASSERT_EQ(got.At(x, y), want.At(x, y) ^ flip) << what << ": pixel " << x << "," << y;
}

TEST(RunLengthE2e, EveryCaseDrawsTheImagePixelForPixel)
{
    std::vector<CorpusCase> corpus = RunLengthCorpus();
    ASSERT_FALSE(corpus.empty());
    for (const CorpusCase &c : corpus) {
        SCOPED_TRACE(c.name);
        const TestImage &img = c.image;
        Raster raster;
        ASSERT_TRUE(Draw(WriteCase(c.name, img, c.options), img.width, img.height, &raster));
        for (uint32_t y = 0; y < img.height; y++)
            for (uint32_t x = 0; x < img.width; x++)
                ASSERT_EQ(raster.At(x, y), ExpectedColor(img, x, y, c.options.compression))
                    << "pixel " << x << "," << y;
    }
}

TEST(RunLengthE2e, PackBitsWrittenByLibtiffDrawsWhatLibtiffDecodes)
{
    if (!HaveTiffcp())
        GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
    for (const CorpusCase &c : UncompressedCorpus()) {
        SCOPED_TRACE(c.name);
        std::string plain = WriteCase("plain_" + c.name, c.image, c.options);
        std::string packed = TempDir() + "/libtiff_packbits_" + c.name + ".tif";
        std::string back = TempDir() + "/libtiff_back_" + c.name + ".tif";
        ASSERT_TRUE(RunCommand("tiffcp -c packbits '" + plain + "' '" + packed + "'"));
        ASSERT_TRUE(RunCommand("tiffcp -c none '" + packed + "' '" + back + "'"));
        Raster fromPackBits, fromLibtiff;
        ASSERT_TRUE(Draw(packed, c.image.width, c.image.height, &fromPackBits));
        ASSERT_TRUE(Draw(back, c.image.width, c.image.height, &fromLibtiff));
        ExpectSameRaster(fromPackBits, fromLibtiff, "libtiff's PackBits against libtiff's decoding");
        for (uint32_t y = 0; y < c.image.height; y++)
            for (uint32_t x = 0; x < c.image.width; x++)
                ASSERT_EQ(fromPackBits.At(x, y), ExpectedColor(c.image, x, y, 1)) << "pixel " << x << "," << y;
    }
}

// A photograph of 2 megapixels in RGB, its sensor noise so heavy that
// PackBits finds almost no runs, as libtiff writes it: its rows go over about
// 3 bytes a pixel, above 2 x the pixels + 1 MiB, so only the file's size (not
// the part of it the read window was sized by) justifies them.
TEST(RunLengthE2e, LargeNoisyRgbPhotographDrawsWhatLibtiffDecodes)
{
    if (!HaveTiffcp())
        GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
    TestImage photo = MakeTestImage(2000, 1000, 8, 3, 2, 29);
    std::mt19937 noise(29);
    for (uint8_t &sample : photo.pixels)
        sample = (uint8_t)((sample + noise() % 96) / 2 + 16);
    std::string plain = WriteCase("noisy_photo", photo, TiffOptions());
    std::string packed = TempDir() + "/noisy_photo_packbits.tif";
    std::string back = TempDir() + "/noisy_photo_back.tif";
    ASSERT_TRUE(RunCommand("tiffcp -c packbits '" + plain + "' '" + packed + "'"));
    ASSERT_TRUE(RunCommand("tiffcp -c none '" + packed + "' '" + back + "'"));
    ASSERT_GT(std::filesystem::file_size(packed), 2u * photo.width * photo.height + (3u << 19)) << "runs were found";
    Raster fromPackBits, fromLibtiff;
    ASSERT_TRUE(Draw(packed, photo.width, photo.height, &fromPackBits));
    ASSERT_TRUE(Draw(back, photo.width, photo.height, &fromLibtiff));
    ExpectSameRaster(fromPackBits, fromLibtiff, "libtiff's PackBits against libtiff's decoding");
    for (uint32_t y = 0; y < photo.height; y++)
        for (uint32_t x = 0; x < photo.width; x++)
            ASSERT_EQ(fromPackBits.At(x, y), ExpectedColor(photo, x, y, 1)) << "pixel " << x << "," << y;
}

TEST(RunLengthE2e, ModifiedHuffmanOfTheFixtureEncoderDecodesInLibtiff)
{
    if (!HaveTiffcp())
        GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
    for (const CorpusCase &c : RunLengthCorpus()) {
        if (c.options.compression != 2)
            continue;
        SCOPED_TRACE(c.name);
        std::string mh = WriteCase("ours_" + c.name, c.image, c.options);
        std::string back = TempDir() + "/ours_back_" + c.name + ".tif";
        ASSERT_TRUE(RunCommand("tiffcp -c none '" + mh + "' '" + back + "'"));
        Raster ours, libtiff;
        ASSERT_TRUE(Draw(mh, c.image.width, c.image.height, &ours));
        ASSERT_TRUE(Draw(back, c.image.width, c.image.height, &libtiff));
        ExpectSameRaster(ours, libtiff, "the filter's drawing against libtiff's decoding",
                         c.image.photometric == 1);
    }
}

TEST(RunLengthE2e, ModifiedHuffmanWrittenByLibtiffDrawsWhatLibtiffDecodes)
{
    if (!HaveTiffcp() || !RunCommand("/usr/bin/python3 -c 'import PIL'"))
        GTEST_SKIP() << "tiffcp or Debian's python3-pil is not installed";
    // Grey and bilevel sources; Pillow's '1' conversion dithers grey into
    // scattered pixels, which gives short runs of both colours. Pillow writes
    // its CCITT files BlackIsZero.
    const struct {
        const char *name;
        uint32_t width, height, bits, photometric;
    } sources[] = {
        {"grey_w257", 257, 40, 8, 1},
        {"bilevel_w1728", 1728, 300, 1, 0},
        {"bilevel_w33", 33, 9, 1, 1},
        {"grey_w6000", 6000, 12, 8, 1},
    };
    uint32_t seed = 71;
    for (const auto &s : sources) {
        SCOPED_TRACE(s.name);
        TestImage img = MakeTestImage(s.width, s.height, s.bits, 1, s.photometric, seed++);
        std::string in = WriteCase(std::string("pil_in_") + s.name, img, TiffOptions());
        std::string fax = TempDir() + "/pil_ccitt_" + s.name + ".tif";
        std::string back = TempDir() + "/pil_back_" + s.name + ".tif";
        ASSERT_TRUE(RunCommand("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + in +
                        "').convert('1').save('" + fax + "', compression='tiff_ccitt')\""));
        ASSERT_TRUE(RunCommand("tiffcp -c none '" + fax + "' '" + back + "'"));
        Raster ours, libtiff;
        ASSERT_TRUE(Draw(fax, s.width, s.height, &ours));
        ASSERT_TRUE(Draw(back, s.width, s.height, &libtiff));
        ExpectSameRaster(ours, libtiff, "the filter's drawing against libtiff's decoding", true);
        // Not a blank page: both colours appear.
        bool white = false, black = false;
        for (uint32_t y = 0; y < s.height; y++)
            for (uint32_t x = 0; x < s.width; x++)
                (ours.At(x, y) == 0xFFFFFF ? white : black) = true;
        EXPECT_TRUE(white && black);
    }
}

} // namespace
