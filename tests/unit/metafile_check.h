// The one check of what an import recorded, for every test whose import
// succeeds, on valid files or not: the metafile parses; every bitmap record's
// header agrees with the bits it carries (biSizeImage = |biHeight| x stride,
// a colour table of biClrUsed entries, the record ending where they end, the
// source rectangle inside the bitmap); and it plays through the player at its
// bounds, to the expected pixels when the test knows them.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "host/preview/wmf_player.h"

namespace metafile_check {

// 0xRRGGBB that pixel (x, y) of the played metafile must have.
using ExpectedPixel = std::function<uint32_t(uint32_t x, uint32_t y)>;

// Bigger pictures are only checked record by record: playing them would cost
// more memory than a test should take.
const uint64_t kMaxPlayedPixels = 64u << 20;

inline uint32_t U16(const std::vector<uint8_t> &p, size_t at) { return p[at] | (p[at + 1] << 8); }
inline int32_t I16(const std::vector<uint8_t> &p, size_t at) { return (int16_t)U16(p, at); }
inline uint32_t U32(const std::vector<uint8_t> &p, size_t at) { return U16(p, at) | (U16(p, at + 2) << 16); }

// Where the DIB of a bitmap record starts and where its source rectangle
// (x, y, w, h) stands; false for records without a DIB.
inline bool DibRecordLayout(const MetafileRecord &r, size_t *dibAt, int32_t source[4])
{
    switch (r.function) {
    case 0x0F43: // META_STRETCHDIB: rop, usage, hSrc, wSrc, ySrc, xSrc, hDst, wDst, yDst, xDst
        if (r.params.size() < 22)
            return false;
        *dibAt = 22;
        source[0] = I16(r.params, 12), source[1] = I16(r.params, 10);
        source[2] = I16(r.params, 8), source[3] = I16(r.params, 6);
        return true;
    case 0x0940: // META_DIBBITBLT: rop, ySrc, xSrc, h, w, yDst, xDst
        if (r.params.size() < 16)
            return false;
        *dibAt = 16;
        source[0] = I16(r.params, 6), source[1] = I16(r.params, 4);
        source[2] = I16(r.params, 10), source[3] = I16(r.params, 8);
        return true;
    case 0x0B41: // META_DIBSTRETCHBLT: rop, hSrc, wSrc, ySrc, xSrc, hDst, wDst, yDst, xDst
        if (r.params.size() < 20)
            return false;
        *dibAt = 20;
        source[0] = I16(r.params, 10), source[1] = I16(r.params, 8);
        source[2] = I16(r.params, 6), source[3] = I16(r.params, 4);
        return true;
    default:
        return false;
    }
}

// The header fields of one bitmap record against its bits; empty when they agree.
inline std::string DibRecordProblem(const MetafileRecord &r)
{
    size_t at = 0;
    int32_t source[4];
    if (!DibRecordLayout(r, &at, source))
        return "a bitmap record too short for its parameters";
    const std::vector<uint8_t> &p = r.params;
    if (p.size() < at + 40)
        return "a bitmap record without a whole BITMAPINFOHEADER";
    const uint32_t biSize = U32(p, at), bitCount = U16(p, at + 14), compression = U32(p, at + 16);
    const int32_t width = (int32_t)U32(p, at + 4), height = (int32_t)U32(p, at + 8);
    const uint32_t sizeImage = U32(p, at + 20), clrUsed = U32(p, at + 32);
    if (biSize != 40 || width <= 0 || height == 0)
        return "biSize " + std::to_string(biSize) + ", biWidth " + std::to_string(width) + ", biHeight " +
               std::to_string(height);
    const uint64_t rows = height < 0 ? -(int64_t)height : height;
    const uint64_t stride = ((uint64_t)width * bitCount + 31) / 32 * 4;
    if (sizeImage != rows * stride)
        return "biSizeImage " + std::to_string(sizeImage) + " for " + std::to_string(rows) + " rows of " +
               std::to_string(stride) + " bytes";
    // The filter's own StretchDIB records must name their table's length (a
    // recorder may copy just biClrUsed entries); GDI's blits may leave it 0.
    uint64_t entries = clrUsed;
    if (bitCount <= 8 && clrUsed == 0) {
        if (r.function == 0x0F43)
            return "biClrUsed 0 at " + std::to_string(bitCount) + " bits";
        entries = 1u << bitCount;
    }
    if (bitCount <= 8 && entries > (1u << bitCount))
        return "biClrUsed " + std::to_string(clrUsed) + " at " + std::to_string(bitCount) + " bits";
    const uint64_t masks = compression == 3 ? 12 : 0;
    const uint64_t dibBytes = 40 + masks + 4 * entries + sizeImage;
    if (p.size() != at + dibBytes && p.size() != at + dibBytes + 1)
        return "the record holds " + std::to_string(p.size() - at) + " DIB bytes where its header gives " +
               std::to_string(dibBytes);
    if (source[0] < 0 || source[1] < 0 || source[2] <= 0 || source[3] <= 0 ||
        (int64_t)source[0] + source[2] > width || (uint64_t)source[1] + (uint64_t)source[3] > rows)
        return "source rectangle " + std::to_string(source[0]) + "," + std::to_string(source[1]) + " " +
               std::to_string(source[2]) + "x" + std::to_string(source[3]) + " of a " + std::to_string(width) +
               "x" + std::to_string(rows) + " bitmap";
    return std::string();
}

// The whole check of one successful import's metafile, whose bounds are
// 0, 0, width, height. expected may be null when the test cannot know the pixels.
inline ::testing::AssertionResult RecordedSoundly(const std::vector<uint8_t> &metafile, int32_t width, int32_t height,
                                                  const ExpectedPixel &expected = nullptr)
{
    MetafileHeader header;
    std::vector<MetafileRecord> records;
    std::string error;
    if (!ParseMetafile(metafile.data(), metafile.size(), &header, &records, &error))
        return ::testing::AssertionFailure() << "the metafile does not parse: " << error;
    for (size_t i = 0; i < records.size(); ++i) {
        const MetafileRecord &r = records[i];
        if (r.function != 0x0F43 && r.function != 0x0940 && r.function != 0x0B41)
            continue;
        std::string problem = DibRecordProblem(r);
        if (!problem.empty()) {
            char function[16];
            snprintf(function, sizeof function, "0x%04X", r.function);
            return ::testing::AssertionFailure() << "record " << i << " (" << function << "): " << problem;
        }
    }
    if (width < 0 || height < 0)
        return ::testing::AssertionFailure() << "bounds " << width << " x " << height;
    if (width == 0 || height == 0 || (uint64_t)width * (uint64_t)height > kMaxPlayedPixels) {
        if (expected)
            return ::testing::AssertionFailure() << "bounds " << width << " x " << height << " cannot be played";
        return ::testing::AssertionSuccess();
    }
    Raster raster;
    if (!PlayMetafile(metafile.data(), metafile.size(), (uint32_t)width, (uint32_t)height, &raster, &error))
        return ::testing::AssertionFailure() << "the metafile does not play: " << error;
    if (expected) {
        for (uint32_t y = 0; y < (uint32_t)height; ++y)
            for (uint32_t x = 0; x < (uint32_t)width; ++x)
                if (raster.At(x, y) != expected(x, y)) {
                    char text[64];
                    snprintf(text, sizeof text, "pixel %u,%u is %06X, not %06X", x, y, raster.At(x, y),
                             expected(x, y));
                    return ::testing::AssertionFailure() << text;
                }
    }
    return ::testing::AssertionSuccess();
}

} // namespace metafile_check
