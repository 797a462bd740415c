// JPEG images imported with the extended reading and played back: the corpus
// against the library's own decode of each strip's stream (files written by
// libtiff are held to libtiff's decode in conformance_test.cpp),
// JPEGTables the file does not hold or that are no tables, and old-style
// JPEG, which stays refused.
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

ImportOutcome Import(const std::string &name, const std::vector<uint8_t> &file, bool extended = true)
{
    static const std::string dir = MakeTempDir("quill_jpeg_e2e");
    const std::string path = dir + "/" + name + ".tif";
    EXPECT_TRUE(WriteFileBytes(path, file));
    ImportOptions options;
    options.extended = extended;
    ImportOutcome o = ImportTiffFile(path, options);
    EXPECT_EQ(o.hostError, "");
    return o;
}

// The image as the library decodes the strips the corpus case's encoder makes.
TestImage AsTheLibraryDecodesIt(const CorpusCase &c)
{
    TestImage decoded = c.image;
    const uint32_t rowBytes = c.image.RowBytes();
    const uint32_t rps = c.options.rowsPerStrip ? c.options.rowsPerStrip : c.image.height;
    decoded.pixels.clear();
    for (uint32_t top = 0; top < c.image.height; top += rps) {
        const uint32_t rows = std::min(rps, c.image.height - top);
        const std::vector<uint8_t> strip(c.image.pixels.begin() + (size_t)top * rowBytes,
                                         c.image.pixels.begin() + (size_t)(top + rows) * rowBytes);
        const std::vector<uint8_t> d = DecodeJpegStream(c.options.encoder(strip, rowBytes, c.image.width, rows),
                                                        c.options.jpegTables, c.image.samples,
                                                        c.options.photometric == 6);
        decoded.pixels.insert(decoded.pixels.end(), d.begin(), d.end());
    }
    return decoded;
}

TEST(JpegE2e, CorpusDrawsAsTheLibraryDecodesIt)
{
    std::vector<CorpusCase> corpus = JpegCorpus();
    ASSERT_FALSE(corpus.empty());
    for (const CorpusCase &c : corpus) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = MakeTiff(c.image, c.options);
        ImportOutcome o = Import(c.name, file);
        ASSERT_EQ(o.code, TIF_OK) << ResultCodeName(o.code);
        EXPECT_TRUE(metafile_check::RecordedSoundly(o.metafile, o.bounds[2], o.bounds[3]));
        Raster raster;
        std::string error;
        ASSERT_TRUE(PlayMetafile(o.metafile.data(), o.metafile.size(), c.image.width, c.image.height, &raster, &error))
            << error;
        const TestImage want = AsTheLibraryDecodesIt(c);
        ASSERT_EQ(want.pixels.size(), c.image.pixels.size());
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < c.image.height; ++y)
            for (uint32_t x = 0; x < c.image.width; ++x)
                wrong += raster.At(x, y) != ExpectedColor(want, x, y, 7);
        EXPECT_EQ(wrong, 0u);
        // Without the extension, the file is refused as it always was.
        EXPECT_EQ(Import(c.name + "_strict", file, false).code, TIF_ERR_COMPRESSION);
    }
}

TEST(JpegE2e, TablesAndOldStyleJpeg)
{
    const CorpusCase base = JpegCorpus().front(); // grey, tables in JPEGTables
    ASSERT_FALSE(base.options.jpegTables.empty());
    struct Case {
        const char *name;
        std::vector<uint8_t> tables;
        uint32_t compression;
        uint16_t code;
    };
    std::vector<uint8_t> noTables = base.options.jpegTables;
    noTables[0] = 0x00; // no SOI
    const Case cases[] = {
        {"the tables", base.options.jpegTables, 7, TIF_OK},
        {"tables that are not JPEG", noTables, 7, TIF_ERR_FORMAT},
        {"old-style JPEG", base.options.jpegTables, 6, TIF_ERR_COMPRESSION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CorpusCase k = base;
        k.options.jpegTables = c.tables;
        k.options.compression = c.compression;
        EXPECT_STREQ(ResultCodeName(Import("tables", MakeTiff(k.image, k.options)).code), ResultCodeName(c.code));
    }
    // A JPEGTables count beyond the end of the file.
    std::vector<uint8_t> file = MakeTiff(base.image, base.options);
    const uint32_t dir = file[4] | file[5] << 8 | file[6] << 16 | (uint32_t)file[7] << 24;
    bool patched = false;
    for (uint32_t i = 0, n = file[dir] | file[dir + 1] << 8; i < n; ++i) {
        const size_t e = dir + 2 + 12 * (size_t)i;
        if ((file[e] | file[e + 1] << 8) == 347) {
            file[e + 6] = 0x10; // count + 2^20
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    EXPECT_STREQ(ResultCodeName(Import("tables_beyond", file).code), "TIF_ERR_FORMAT");
}

} // namespace
