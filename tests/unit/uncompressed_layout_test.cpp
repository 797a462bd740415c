// Uncompressed strips wherever the file places them: in reverse order, odd
// and even strips apart, bands that begin inside strips, a file cut inside its
// last strip (the missing bytes read as zero) or inside an earlier one (a
// format error), for 1-, 8- and 24-bit rows and rows wider than the
// read-ahead; imported whole, compared row by row with the image, and no byte
// of the file read twice.
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/result_codes.h"
#include "host/import/import_file.h"
#include "platform/portable/testing.h"
#include "tests/fixtures/filter_setup.h"
#include "tests/fixtures/images.h"
#include "tests/fixtures/tiff_writer.h"
#include "tests/unit/import_harness.h"
#include "tests/unit/metafile_check.h"

namespace {

enum class Order { kForward, kReverse, kOddsFirst };

// The directory first, then the strips' rows in the given order, so that the
// file ends with strip data.
std::vector<uint8_t> Laid(const TestImage &image, uint32_t rowsPerStrip, Order order)
{
    const uint32_t rowBytes = image.RowBytes();
    const uint32_t strips = (image.height + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<uint32_t> placement;
    for (uint32_t i = 0; i < strips; i++)
        placement.push_back(i);
    if (order == Order::kReverse)
        std::reverse(placement.begin(), placement.end());
    if (order == Order::kOddsFirst)
        std::stable_partition(placement.begin(), placement.end(), [](uint32_t i) { return i % 2 == 1; });
    auto stripBytes = [&](uint32_t i) {
        uint32_t top = i * rowsPerStrip, rows = std::min(rowsPerStrip, image.height - top);
        return std::vector<uint8_t>(image.pixels.begin() + (size_t)top * rowBytes,
                                    image.pixels.begin() + (size_t)(top + rows) * rowBytes);
    };
    auto build = [&](uint32_t dataAt) {
        std::vector<uint32_t> offsets(strips);
        for (uint32_t i : placement) {
            offsets[i] = dataAt;
            dataAt += (uint32_t)stripBytes(i).size();
        }
        TiffWriter w;
        w.Dir().Long(256, image.width).Long(257, image.height);
        if (image.samples == 3)
            w.Shorts(258, {8, 8, 8});
        else
            w.Short(258, image.bitsPerSample);
        w.Short(259, 1).Short(262, image.photometric).Longs(273, offsets).Short(277, image.samples);
        w.Long(278, rowsPerStrip);
        return w.Build();
    };
    std::vector<uint8_t> file = build((uint32_t)build(0).size());
    for (uint32_t i : placement) {
        std::vector<uint8_t> bytes = stripBytes(i);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    return file;
}

TEST(UncompressedLayout, RowsComeFromWhereverTheirStripsLie)
{
    EnsureFilterLoaded();
    struct Case {
        const char *name;
        uint32_t width, length, bits, samples, rowsPerStrip;
        Order order;
        uint32_t cutBytes;
        uint16_t code;
    };
    const Case cases[] = {
        {"8-bit, forward", 1000, 300, 8, 1, 7, Order::kForward, 0, TIF_OK},
        {"8-bit, reverse", 1000, 300, 8, 1, 7, Order::kReverse, 0, TIF_OK},
        {"8-bit, odd strips first", 999, 301, 8, 1, 3, Order::kOddsFirst, 0, TIF_OK},
        {"24-bit, reverse", 701, 200, 8, 3, 5, Order::kReverse, 0, TIF_OK},
        {"24-bit, strips larger than a band", 300, 400, 8, 3, 90, Order::kOddsFirst, 0, TIF_OK},
        {"1-bit, odd strips first", 5100, 500, 1, 1, 12, Order::kOddsFirst, 0, TIF_OK},
        {"8-bit, last strip cut", 1000, 300, 8, 1, 7, Order::kForward, 1500, TIF_OK},
        {"24-bit, last strip cut", 701, 200, 8, 3, 5, Order::kForward, 1, TIF_OK},
        {"8-bit, first strip cut", 1000, 300, 8, 1, 7, Order::kReverse, 1500, TIF_ERR_FORMAT},
        {"8-bit, an inner strip cut", 999, 300, 8, 1, 3, Order::kOddsFirst, 10, TIF_ERR_FORMAT},
        // Rows longer than the 64 KB read-ahead are read one at a time straight
        // into the band: colour order and cuts hold there too.
        {"24-bit rows wider than the read-ahead, reverse", 22000, 4, 8, 3, 1, Order::kReverse, 0, TIF_OK},
        {"24-bit rows wider than the read-ahead, last row cut", 22000, 3, 8, 3, 1, Order::kForward, 1000, TIF_OK},
        {"24-bit rows wider than the read-ahead, an inner row cut", 22000, 3, 8, 3, 1, Order::kReverse, 1000,
         TIF_ERR_FORMAT},
        // Each row's neighbours in the file are rows two apart: one read per row.
        {"8-bit one-row strips interleaved", 40, 3000, 8, 1, 1, Order::kOddsFirst, 0, TIF_OK},
    };
    const std::string dir = MakeTempDir("quill-uncompressed-layout");
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image = MakeTestImage(c.width, c.length, c.bits, c.samples, c.samples == 3 ? 2 : 1, 3);
        std::vector<uint8_t> file = Laid(image, c.rowsPerStrip, c.order);
        file.resize(file.size() - c.cutBytes);
        const std::string path = dir + "/image" + std::to_string(n++) + ".tif";
        ASSERT_TRUE(WriteFileBytes(path, file));
        const WorkCounts before = CurrentWorkCounts();
        ImportOutcome o = ImportTiffFile(path, ImportOptions());
        const WorkCounts work = WorkCountsSince(before);
        ASSERT_EQ(o.code, c.code) << o.hostError;
        // No byte of the file is read twice, so the bytes read never pass its
        // size: the directory and its arrays are read once, and so is every
        // row, also where a read-ahead ends inside a piece (the read goes on
        // from there). The bound has no slack: a row or a read-ahead read
        // again shows here.
        EXPECT_LE(work.fileBytesRead, (int64_t)file.size());
        if (c.code != TIF_OK)
            continue;
        EXPECT_TRUE(metafile_check::RecordedSoundly(o.metafile, o.bounds[2], o.bounds[3]));
        // What the file still holds of the image, zeros after it.
        const uint32_t rowBytes = image.RowBytes();
        std::vector<uint8_t> stored = image.pixels;
        std::fill(stored.end() - c.cutBytes, stored.end(), 0);
        std::vector<harness::DrawnBand> bands = harness::StretchDibBands(harness::Records(o.metafile));
        uint32_t top = 0;
        for (const harness::DrawnBand &band : bands) {
            ASSERT_EQ(band.yDst, (int)top);
            for (uint32_t i = 0; i < (uint32_t)band.height; i++) {
                std::vector<uint8_t> want(stored.begin() + (size_t)(top + i) * rowBytes,
                                          stored.begin() + (size_t)(top + i + 1) * rowBytes);
                for (uint32_t k = 0; c.samples == 3 && k + 2 < rowBytes; k += 3)
                    std::swap(want[k], want[k + 2]);
                want.resize(band.Stride(), 0);
                ASSERT_TRUE(std::equal(want.begin(), want.end(), band.Row(i))) << "row " << top + i;
            }
            top += (uint32_t)band.height;
        }
        EXPECT_EQ(top, c.length);
    }
}

} // namespace
