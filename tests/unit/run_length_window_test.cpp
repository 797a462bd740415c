// PackBits runs written in whole pieces and strips that follow one another in
// the file: rows of random run structure decoded with their input ending at
// the last coded byte (every cut of it too), and images whose rows straddle
// the end of the loaded window at many places, imported whole.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/result_codes.h"
#include "core/work_tally.h"
#include "decode/run_length.h"
#include "host/import/import_file.h"
#include "platform/portable/testing.h"
#include "tests/fixtures/encoders.h"
#include "tests/fixtures/filter_setup.h"
#include "tests/fixtures/images.h"
#include "tests/fixtures/tiff_writer.h"
#include "tests/unit/import_harness.h"
#include "tests/unit/metafile_check.h"

namespace {

struct CodedRow {
    std::vector<uint8_t> coded;
    std::vector<uint8_t> row;
};

// A row of width bytes as a random sequence of literal and repeat runs (and
// -128 no-ops) of every length up to 128.
CodedRow RandomRuns(uint32_t width, uint32_t seed)
{
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&state](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    CodedRow r;
    while (r.row.size() < width) {
        uint32_t left = width - (uint32_t)r.row.size();
        uint32_t kind = next(7);
        uint32_t n = 1 + next(kind < 2 ? 128 : kind < 4 ? 40 : 17);
        if (kind == 6) {
            r.coded.push_back(0x80);
            continue;
        }
        bool repeat = kind % 2 == 1;
        if (repeat && n < 2)
            n = 2;
        if (n > left)
            n = left;
        if (repeat && n >= 2) {
            uint8_t b = (uint8_t)next(256);
            r.coded.push_back((uint8_t)(1 - (int32_t)n));
            r.coded.push_back(b);
            r.row.insert(r.row.end(), n, b);
        } else {
            r.coded.push_back((uint8_t)(n - 1));
            for (uint32_t i = 0; i < n; i++) {
                uint8_t b = (uint8_t)next(256);
                r.coded.push_back(b);
                r.row.push_back(b);
            }
        }
    }
    return r;
}

TEST(PackBitsPieces, RowsOfEveryRunMixDecodeWithinTheirBytes)
{
    const uint8_t kCanary = 0x5A;
    const uint32_t kGuard = 40;
    for (uint32_t width : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 100u, 129u, 300u, 1000u}) {
        for (uint32_t seed = 1; seed <= 12; seed++) {
            SCOPED_TRACE("width " + std::to_string(width) + " seed " + std::to_string(seed));
            const CodedRow c = RandomRuns(width, seed * 977 + width);
            // The output slot between guards, then the coded row at the very end
            // of the allocation, so that reading past it is caught.
            for (uint32_t cut = c.coded.size() > 40 ? (uint32_t)c.coded.size() - 40 : 0; cut <= c.coded.size();
                 cut++) {
                const uint32_t at = kGuard + width + kGuard;
                std::vector<uint8_t> buf(at + cut, kCanary);
                memcpy(buf.data() + at, c.coded.data(), cut);
                uint32_t position = at;
                int32_t result = DecodePackBitsRow(buf.data(), &position, kGuard, cut, width, nullptr);
                for (uint32_t i = 0; i < kGuard; i++) {
                    ASSERT_EQ(buf[i], kCanary) << "before the row, cut " << cut;
                    ASSERT_EQ(buf[kGuard + width + i], kCanary) << "after the row, cut " << cut;
                }
                if (cut < c.coded.size()) {
                    // The last run is a real one, so a row cut short needs more input.
                    EXPECT_EQ(result, 0) << "cut " << cut;
                    EXPECT_EQ(position, at) << "cut " << cut;
                } else {
                    ASSERT_EQ(result, (int32_t)width);
                    EXPECT_EQ(position, at + cut);
                    EXPECT_TRUE(std::equal(c.row.begin(), c.row.end(), buf.begin() + kGuard));
                }
            }
        }
    }
}

// Every byte a literal of one: two coded bytes per pixel, so a window holds a
// few dozen rows and its end falls inside a row at a different place each time.
std::vector<uint8_t> OneByteLiterals(const std::vector<uint8_t> &rows, uint32_t, uint32_t, uint32_t)
{
    std::vector<uint8_t> out;
    for (uint8_t b : rows) {
        out.push_back(0x00);
        out.push_back(b);
    }
    return out;
}

// A TIFF whose strips follow one another at the very end of the file, after
// the directory and its values, so that cutting the file cuts the last strip.
std::vector<uint8_t> StripsLast(const TestImage &image, uint32_t rowsPerStrip, const StripEncoder &encode)
{
    const uint32_t rowBytes = image.RowBytes();
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t top = 0; top < image.height; top += rowsPerStrip) {
        uint32_t rows = std::min(rowsPerStrip, image.height - top);
        std::vector<uint8_t> data(image.pixels.begin() + (size_t)top * rowBytes,
                                  image.pixels.begin() + (size_t)(top + rows) * rowBytes);
        strips.push_back(encode(data, rowBytes, image.width, rows));
    }
    auto build = [&](uint32_t dataAt) {
        std::vector<uint32_t> offsets;
        for (const std::vector<uint8_t> &strip : strips) {
            offsets.push_back(dataAt);
            dataAt += (uint32_t)strip.size();
        }
        TiffWriter w;
        w.Dir().Long(256, image.width).Long(257, image.height);
        if (image.samples == 3)
            w.Shorts(258, {8, 8, 8});
        else
            w.Short(258, 8);
        w.Short(259, 32773).Short(262, image.photometric).Longs(273, offsets).Short(277, image.samples);
        w.Long(278, rowsPerStrip);
        return w.Build();
    };
    // The directory's size does not depend on the offsets it holds.
    std::vector<uint8_t> file = build((uint32_t)build(0).size());
    for (const std::vector<uint8_t> &strip : strips)
        file.insert(file.end(), strip.begin(), strip.end());
    return file;
}

TEST(RunLengthWindow, BackToBackStripsDecodeAsStored)
{
    EnsureFilterLoaded();
    struct Case {
        uint32_t width, length, samples, rowsPerStrip;
        bool literals; // one-byte literals; else the fixture encoder
        size_t cutBytes; // taken off the end of the file
        uint16_t code;
    };
    const Case cases[] = {
        {997, 120, 1, 1, true, 0, TIF_OK},   {1500, 90, 1, 3, true, 0, TIF_OK},
        {4001, 40, 1, 7, true, 0, TIF_OK},   {333, 200, 3, 2, true, 0, TIF_OK},
        {2000, 100, 1, 1, false, 0, TIF_OK},  {4000, 400, 1, 2, false, 0, TIF_OK},
        // The file ends inside the last row: whatever the window held before
        // the last, short load must not complete it.
        {997, 120, 1, 1, true, 999, TIF_ERR_FORMAT},   {997, 120, 1, 1, true, 1000, TIF_ERR_FORMAT},
        {997, 120, 1, 1, true, 1001, TIF_ERR_FORMAT},  {997, 120, 1, 1, true, 1993, TIF_ERR_FORMAT},
        {1500, 90, 1, 3, true, 2, TIF_ERR_FORMAT},     {1500, 90, 1, 3, true, 3, TIF_ERR_FORMAT},
    };
    const std::string dir = MakeTempDir("quill-window");
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width) + ", " + std::to_string(c.rowsPerStrip) +
                     " rows a strip, cut " + std::to_string(c.cutBytes));
        TestImage image = MakeTestImage(c.width, c.length, 8, c.samples, c.samples == 3 ? 2 : 1, 7);
        std::vector<uint8_t> file = StripsLast(image, c.rowsPerStrip,
                                               c.literals ? StripEncoder(OneByteLiterals) : StripEncoder(EncodePackBits));
        ASSERT_GT(file.size(), 2 * kReadWindowSize + c.cutBytes);
        file.resize(file.size() - c.cutBytes);
        const std::string path = dir + "/image" + std::to_string(n++) + ".tif";
        ASSERT_TRUE(WriteFileBytes(path, file));
        const int64_t readBefore = FileBytesRead(), codedBefore = TallyCount(kTallyCodedBytes);
        ImportOutcome o = ImportTiffFile(path, ImportOptions());
        ASSERT_EQ(o.code, c.code) << o.hostError;
        if (c.code != TIF_OK)
            continue;
        // Strips stored back to back are read, and their rows decoded, about
        // once: a row that runs past a load is read and decoded again from its
        // first byte, and the loads grow while strips follow one another.
        const double f = (double)file.size();
        EXPECT_LE((double)(FileBytesRead() - readBefore), 1.08 * f + kReadWindowSize);
        EXPECT_LE((double)(TallyCount(kTallyCodedBytes) - codedBefore), 1.08 * f + kReadWindowSize);
        EXPECT_TRUE(metafile_check::RecordedSoundly(o.metafile, o.bounds[2], o.bounds[3]));
        std::vector<harness::DrawnBand> bands = harness::StretchDibBands(harness::Records(o.metafile));
        const uint32_t rowBytes = image.RowBytes();
        uint32_t top = 0;
        for (const harness::DrawnBand &band : bands) {
            ASSERT_EQ(band.yDst, (int)top);
            for (uint32_t i = 0; i < (uint32_t)band.height; i++) {
                std::vector<uint8_t> want(image.pixels.begin() + (size_t)(top + i) * rowBytes,
                                          image.pixels.begin() + (size_t)(top + i + 1) * rowBytes);
                for (uint32_t k = 0; c.samples == 3 && k + 2 < rowBytes; k += 3)
                    std::swap(want[k], want[k + 2]);
                ASSERT_TRUE(std::equal(want.begin(), want.end(), band.Row(i))) << "row " << top + i;
            }
            top += (uint32_t)band.height;
        }
        EXPECT_EQ(top, c.length);
    }
}

} // namespace
