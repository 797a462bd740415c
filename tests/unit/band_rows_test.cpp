// Rows into bands: the red/blue exchange of 24-bit rows at every width around
// the block sizes of the word and vector paths, copied and in place, touching
// no byte outside the row.
#include <stdint.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "decode/band_rows.h"

namespace {

// The guard value fills both sides of each destination row, so a write that strays outside the row
// shows as a changed byte.
const uint8_t kGuard = 0xA5;
const uint32_t kGuardBytes = 20;

// 37 is odd, so the pattern repeats only after 256 bytes. The first and third bytes of a pixel
// differ by 74 and so are never equal: an exchange that was skipped cannot pass unnoticed.
std::vector<uint8_t> Pixels(uint32_t rowBytes)
{
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t k = 0; k < rowBytes; k++)
        row[k] = (uint8_t)(k * 37 + 11);
    return row;
}

std::vector<uint8_t> Exchanged(std::vector<uint8_t> row)
{
    // Writing the bound as k + 2 < size, not k < size - 2, keeps an empty row from wrapping the
    // unsigned size.
    for (size_t k = 0; k + 2 < row.size(); k += 3)
        std::swap(row[k], row[k + 2]);
    return row;
}

// The row between guard bytes; false when a guard changed.
bool GuardsIntact(const std::vector<uint8_t> &buf, uint32_t rowBytes)
{
    // Both guards are checked in one pass: for a 3-byte row, i = 0 looks at bytes 0 and 23. The
    // buffer must hold rowBytes + 40 bytes.
    for (uint32_t i = 0; i < kGuardBytes; i++)
        if (buf[i] != kGuard || buf[kGuardBytes + rowBytes + i] != kGuard)
            return false;
    return true;
}

TEST(BandRows, RedAndBlueExchangedAtEveryWidth)
{
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 40; w++)
        widths.push_back(w);
    widths.push_back(4000);
    for (uint32_t width : widths) {
        SCOPED_TRACE(width);
        const uint32_t rowBytes = 3 * width;
        const std::vector<uint8_t> src = Pixels(rowBytes), want = Exchanged(src);

        std::vector<uint8_t> copy(rowBytes + 2 * kGuardBytes, kGuard);
        CopyRowToBand(copy.data() + kGuardBytes, src.data(), rowBytes, true);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), copy.begin() + kGuardBytes));
        EXPECT_TRUE(GuardsIntact(copy, rowBytes));

        std::vector<uint8_t> inPlace(rowBytes + 2 * kGuardBytes, kGuard);
        std::copy(src.begin(), src.end(), inPlace.begin() + kGuardBytes);
        ExchangeRedBlueInRow(inPlace.data() + kGuardBytes, rowBytes);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), inPlace.begin() + kGuardBytes));
        EXPECT_TRUE(GuardsIntact(inPlace, rowBytes));
    }
}

TEST(BandRows, OtherDepthsAreCopiedAsTheyAre)
{
    // 1, 7, 64 and 1001 are not multiples of three (1001 = 3 * 333 + 2), so a plain copy must not
    // assume whole 24-bit pixels.
    for (uint32_t rowBytes : {1u, 3u, 7u, 64u, 1001u}) {
        const std::vector<uint8_t> src = Pixels(rowBytes);
        std::vector<uint8_t> dst(rowBytes + 2 * kGuardBytes, kGuard);
        CopyRowToBand(dst.data() + kGuardBytes, src.data(), rowBytes, false);
        EXPECT_TRUE(std::equal(src.begin(), src.end(), dst.begin() + kGuardBytes)) << rowBytes;
        EXPECT_TRUE(GuardsIntact(dst, rowBytes)) << rowBytes;
    }
}

} // namespace
