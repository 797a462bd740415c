// Files that claim a huge image but hold a few hundred bytes: each must be
// refused or imported without the filter's heaps ever holding more than the
// data can fill plus the fixed buffers. The peak of bytes live on the heaps
// during the import is measured by the platform layer.
#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/result_codes.h"
#include "host/import/import_file.h"
#include "host/preview/wmf_player.h"
#include "platform/portable/testing.h"
#include "tests/fixtures/encoders.h"
#include "tests/fixtures/tiff_writer.h"
#include "tests/unit/metafile_check.h"

namespace {

const int64_t kMiB = 1 << 20;

// A few rows of real coded data for a width of `width` pixels at `bits` per
// pixel; the file claims `length` rows in one strip.
std::vector<uint8_t> HugeClaim(uint32_t width, uint32_t length, uint32_t bits, uint32_t compression,
                               bool withByteCounts, uint32_t rowsPerStrip)
{
    const uint32_t rowBytes = (uint32_t)(((uint64_t)width * bits + 7) / 8);
    const uint32_t rows = 2;
    std::vector<uint8_t> raw((size_t)rowBytes * rows, 0x5A);
    std::vector<uint8_t> strip;
    switch (compression) {
    case 1: strip.assign(raw.begin(), raw.begin() + 300); break;
    case 2: strip = EncodeModifiedHuffman(raw, rowBytes, width, rows); break;
    case 5: strip = EncodeLzw(raw, rowBytes, width, rows); break;
    default: strip = EncodePackBits(raw, rowBytes, width, rows); break;
    }
    TiffWriter w;
    w.Dir().Long(256, width).Long(257, length);
    if (bits == 24)
        w.Shorts(258, {8, 8, 8});
    else
        w.Short(258, bits);
    w.Short(259, compression).Short(262, bits == 24 ? 2 : 1).Strips({strip}, withByteCounts);
    w.Short(277, bits == 24 ? 3 : 1).Long(278, rowsPerStrip).Rational(282, 300, 1).Rational(283, 300, 1);
    return w.Build();
}

struct Measured {
    uint16_t code;
    int64_t peak; // bytes
    size_t fileBytes;
    double seconds;
};

Measured ImportMeasured(const std::string &path, const std::vector<uint8_t> &file, const ImportOptions &options)
{
    EXPECT_TRUE(WriteFileBytes(path, file));
    ImportTiffFile(path, ImportOptions()); // loads the filter before the measurement
    const int64_t base = LiveHeapBlocks();
    ResetPeakHeapBytes();
    const int64_t live = PeakHeapBytes();
    auto start = std::chrono::steady_clock::now();
    ImportOutcome o = ImportTiffFile(path, options);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(o.hostError, "");
    EXPECT_EQ(LiveHeapBlocks(), base);
    if (o.code == TIF_OK) {
        EXPECT_TRUE(metafile_check::RecordedSoundly(o.metafile, o.bounds[2], o.bounds[3]));
    }
    return {o.code, PeakHeapBytes() - live, file.size(), took.count()};
}

TEST(ResourceBounds, HugeClaimsInSmallFilesStayWithinTheData)
{
    const std::string path = MakeTempDir("quill_bounds") + "/huge.tif";
    struct Case {
        const char *name;
        uint32_t width, length, bits, compression;
        bool byteCounts;
    };
    const Case cases[] = {
        {"60000x60000 RGB uncompressed", 60000, 60000, 24, 1, true},
        {"60000x60000 grey8 uncompressed", 60000, 60000, 8, 1, true},
        {"60000x60000 bilevel uncompressed", 60000, 60000, 1, 1, true},
        {"60000x60000 RGB LZW", 60000, 60000, 24, 5, true},
        {"60000x60000 grey8 LZW", 60000, 60000, 8, 5, true},
        {"60000x60000 bilevel LZW", 60000, 60000, 1, 5, true},
        {"60000x60000 bilevel LZW without byte counts", 60000, 60000, 1, 5, false},
        {"60000x60000 RGB PackBits", 60000, 60000, 24, 32773, true},
        {"60000x60000 grey8 PackBits", 60000, 60000, 8, 32773, true},
        {"60000x60000 bilevel PackBits", 60000, 60000, 1, 32773, true},
        {"60000x60000 bilevel Modified Huffman", 60000, 60000, 1, 2, true},
        {"32767x32767 grey8 LZW", 32767, 32767, 8, 5, true},
        {"32767x32767 bilevel LZW", 32767, 32767, 1, 5, true},
        {"32767x32767 bilevel LZW without byte counts", 32767, 32767, 1, 5, false},
        {"32767x32767 RGB PackBits", 32767, 32767, 24, 32773, true},
    };
    for (const Case &c : cases) {
        for (bool scaled : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (scaled ? ", scaled" : ", unscaled"));
            ImportOptions options;
            options.scale = scaled;
            // A coarse device keeps the scaled drawing itself small: 60000
            // pixels at 300 dpi become 2400 device pixels.
            options.deviceDpiX = options.deviceDpiY = 12;
            std::vector<uint8_t> file = HugeClaim(c.width, c.length, c.bits, c.compression, c.byteCounts, c.length);
            Measured m = ImportMeasured(path, file, options);
            printf("[ bounds ] %-44s %-8s %5zu bytes: %-19s peak %7.2f MiB, %5.2f s\n", c.name,
                   scaled ? "scaled" : "unscaled", m.fileBytes, ResultCodeName(m.code), (double)m.peak / kMiB,
                   m.seconds);
            // The fixed buffers (string table, read window, first buffer
            // sizes) and what a few hundred bytes can fill stay far below this.
            EXPECT_LT(m.peak, 4 * kMiB);
        }
    }
}

// An LZW strip too short to reach the rows of its band: the rows it codes are
// drawn, a partly coded row with the rest of it zero, and the rows no code
// reaches are drawn zero (from one repeated pixel) exactly as a strip that
// codes all of them would draw, unscaled and scaled.
TEST(ResourceBounds, RowsAShortLzwStripCannotReachAreDrawnZero)
{
    const std::string dir = MakeTempDir("quill_bounds");
    struct Case {
        const char *name;
        uint32_t width, length;
        uint32_t codedPixels; // the first pixels of the image, the only ones the strip codes
        uint32_t dpi;         // the file's resolution
        int deviceDpiX, deviceDpiY;
    } cases[] = {
        {"three rows of 300", 40, 300, 3 * 40, 72, 144, 216},
        // Clear, four pixels, end: 54 bits, a 7-byte strip that reaches into row 0 only.
        {"a 7-byte strip: part of row 0", 40, 300, 4, 72, 144, 216},
        // Each row covers 48 device rows, more than a band may hold: the rows
        // without data are drawn one row at a time.
        {"2 dpi: pieces of one row", 10, 100, 4, 2, 96, 96},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> rows((size_t)c.width * c.length, 0);
        for (size_t i = 0; i < c.codedPixels; ++i)
            rows[i] = (uint8_t)(i * 7 + 1);
        std::vector<uint8_t> data(rows.begin(), rows.begin() + c.codedPixels);
        auto file = [&](uint32_t compression, const std::vector<uint8_t> &strip) {
            TiffWriter w;
            w.Dir().Long(256, c.width).Long(257, c.length).Short(258, 8).Short(259, compression).Short(262, 1);
            w.Strips({strip}).Short(277, 1).Long(278, c.length).Rational(282, c.dpi, 1).Rational(283, c.dpi, 1);
            return w.Build();
        };
        const std::string shortLzw = dir + "/short_lzw.tif", whole = dir + "/whole.tif";
        ASSERT_TRUE(WriteFileBytes(shortLzw, file(5, EncodeLzw(data, c.codedPixels, c.codedPixels, 1))));
        ASSERT_TRUE(WriteFileBytes(whole, file(1, rows)));

        for (bool scaled : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (scaled ? ", scaled" : ", unscaled"));
            ImportOptions options;
            options.scale = scaled;
            options.deviceDpiX = c.deviceDpiX;
            options.deviceDpiY = c.deviceDpiY;
            ImportOutcome a = ImportTiffFile(shortLzw, options), b = ImportTiffFile(whole, options);
            ASSERT_EQ(a.code, TIF_OK) << ResultCodeName(a.code);
            ASSERT_EQ(b.code, TIF_OK) << ResultCodeName(b.code);
            ASSERT_EQ(a.unscaled, scaled ? 0 : 1);
            ASSERT_EQ(a.bounds[2], b.bounds[2]);
            ASSERT_EQ(a.bounds[3], b.bounds[3]);
            Raster rb;
            std::string error;
            ASSERT_TRUE(PlayMetafile(b.metafile.data(), b.metafile.size(), b.bounds[2], b.bounds[3], &rb, &error))
                << error;
            EXPECT_TRUE(metafile_check::RecordedSoundly(a.metafile, a.bounds[2], a.bounds[3],
                                                        [&](uint32_t x, uint32_t y) { return rb.At(x, y); }));
            EXPECT_NE(rb.At(0, 0), 0u);               // the first pixel is coded, and not black
            EXPECT_EQ(rb.At(0, rb.height - 1), 0u); // the last row is drawn black, not left white
        }
    }
}

} // namespace
