// Calls a run-length row decoder the way the strip driver does: the coded row
// at a small offset of one buffer, the output row further on between guard
// bytes. CheckEveryCut then offers the coded row cut at every length: short of
// what the row takes the decoder must ask for more and leave the position
// alone, from there on it must decode the same row from the same bytes.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "decode/run_length.h"

namespace rows {

struct Decoded {
    int32_t result = 0;
    uint32_t position = 0;
    std::vector<uint8_t> row;
    bool guardsIntact = true;
};

const uint32_t kInputAt = 5;
const uint8_t kCanary = 0xA5;

// rowBytes is what the decoder writes for width: width bytes for PackBits,
// (width + 7) / 8 for Modified Huffman.
inline Decoded Decode(RowDecoder decoder, const std::vector<uint8_t> &coded, uint32_t available, uint32_t width,
                      uint32_t rowBytes)
{
    std::vector<uint8_t> buf(kInputAt + coded.size() + 8 + rowBytes + 8, kCanary);
    if (!coded.empty())
        memcpy(buf.data() + kInputAt, coded.data(), coded.size());
    uint32_t out = (uint32_t)(kInputAt + coded.size() + 8);
    Decoded d;
    d.position = kInputAt;
    d.result = decoder(buf.data(), &d.position, out, available, width, nullptr);
    d.row.assign(buf.begin() + out, buf.begin() + out + rowBytes);
    for (uint32_t i = 0; i < 8; i++)
        if (buf[out - 1 - i] != kCanary || buf[out + rowBytes + i] != kCanary)
            d.guardsIntact = false;
    return d;
}

// The row takes the first `used` coded bytes and decodes to `row`.
inline void CheckEveryCut(RowDecoder decoder, const std::vector<uint8_t> &coded, uint32_t used, uint32_t width,
                          uint32_t rowBytes, const std::vector<uint8_t> &row)
{
    for (uint32_t cut = 0; cut <= coded.size(); cut++) {
        Decoded part = Decode(decoder, coded, cut, width, rowBytes);
        EXPECT_TRUE(part.guardsIntact) << cut;
        if (cut < used) {
            EXPECT_EQ(part.result, 0) << cut;
            EXPECT_EQ(part.position, kInputAt) << cut;
        } else {
            EXPECT_EQ(part.result, (int32_t)width) << cut;
            EXPECT_EQ(part.row, row) << cut;
            EXPECT_EQ(part.position, kInputAt + used) << cut;
        }
    }
}

} // namespace rows
