// PackBits rows: each run kind, runs that would cross the row's end, the -128
// no-op, missing input before the row-end test, runs of every length in rows
// long enough for the quick path; every complete row offered again with its
// input cut at every length.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/run_length.h"
#include "tests/unit/row_decoder_harness.h"
#include "tests/fixtures/encoders.h"

namespace {

using rows::Decoded;
using rows::kInputAt;

Decoded Decode(const std::vector<uint8_t> &coded, uint32_t available, uint32_t width)
{
    return rows::Decode(DecodePackBitsRow, coded, available, width, width);
}

std::vector<uint8_t> Bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char *name;
    std::vector<uint8_t> coded;
    uint32_t width;
    int32_t result;
    std::vector<uint8_t> row; // when complete
    uint32_t used;            // coded bytes of the row, when complete
};

TEST(PackBitsRow, DecodesEachRunKind)
{
    std::vector<uint8_t> literal128 = Cat({0x7F}, std::vector<uint8_t>(128, 0x33));
    literal128[128] = 0x44;
    std::vector<uint8_t> row128(128, 0x33);
    row128[127] = 0x44;
    const Case cases[] = {
        {"literal of 1", {0x00, 'a'}, 1, 1, Bytes("a"), 2},
        {"literal of 3", {0x02, 'a', 'b', 'c'}, 3, 3, Bytes("abc"), 4},
        {"literal of 128", literal128, 128, 128, row128, 129},
        {"repeat of 2", {0xFF, 'x'}, 2, 2, Bytes("xx"), 2},
        {"repeat of 128", {0x81, 'x'}, 128, 128, std::vector<uint8_t>(128, 'x'), 2},
        {"-128 is skipped", {0x80, 0x00, 'a'}, 1, 1, Bytes("a"), 3},
        {"-128 between runs", {0x00, 'a', 0x80, 0x80, 0xFE, 'b'}, 4, 4, Bytes("abbb"), 6},
        {"literal, repeat", {0x01, 'a', 'b', 0xFF, 'c'}, 4, 4, Bytes("abcc"), 5},
        {"the next row's bytes stay", {0x00, 'a', 0x00, 'b'}, 1, 1, Bytes("a"), 2},
        {"repeat past the row's end", {0xFD, 'x'}, 3, -1, {}, 0},
        {"literal past the row's end", {0x03, 'a', 'b', 'c', 'd'}, 2, -1, {}, 0},
        {"second run past the row's end", {0x00, 'a', 0xFE, 'b'}, 3, -1, {}, 0},
        // The missing-input test comes first: cut off and too long is 0.
        {"literal cut off and too long", {0x05, 'a'}, 2, 0, {}, 0},
        {"header alone", {0xFF}, 2, 0, {}, 0},
        {"-128 as the last byte", {0x00, 'a', 0x80}, 2, 0, {}, 0},
        {"literal cut off", {0x02, 'a', 'b'}, 3, 0, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = Decode(c.coded, (uint32_t)c.coded.size(), c.width);
        ASSERT_EQ(d.result, c.result);
        EXPECT_TRUE(d.guardsIntact);
        if (c.result != (int32_t)c.width) {
            EXPECT_EQ(d.position, kInputAt);
            continue;
        }
        EXPECT_EQ(d.row, c.row);
        EXPECT_EQ(d.position, kInputAt + c.used);
        rows::CheckEveryCut(DecodePackBitsRow, c.coded, c.used, c.width, c.width, c.row);
    }
}

// Rows long enough for the decoder's quick path (runs up to a fixed length with
// as much row and input ahead): a run of each kind and every length between
// short literals and repeats, with -128 no-ops and a tail of short literals,
// so that runs start at every distance from the row's end; every cut too.
TEST(PackBitsRow, RunsOfEveryLengthAmongShortOnes)
{
    struct Builder {
        std::vector<uint8_t> coded, row;
        void Literal(uint32_t n, uint8_t seed)
        {
            coded.push_back((uint8_t)(n - 1));
            for (uint32_t i = 0; i < n; i++) {
                coded.push_back((uint8_t)(seed + i * 29));
                row.push_back((uint8_t)(seed + i * 29));
            }
        }
        void Repeat(uint32_t n, uint8_t value)
        {
            coded.push_back((uint8_t)(1 - (int32_t)n));
            coded.push_back(value);
            row.insert(row.end(), n, value);
        }
    };
    for (bool literal : {true, false}) {
        for (uint32_t n = literal ? 1 : 2; n <= 128; n++) {
            SCOPED_TRACE(std::string(literal ? "literal of " : "repeat of ") + std::to_string(n));
            Builder b;
            b.Literal(3, 0x10);
            b.Repeat(2, 0x77);
            if (literal)
                b.Literal(n, (uint8_t)n);
            else
                b.Repeat(n, (uint8_t)n);
            b.coded.push_back(0x80);
            b.Repeat(3, 0x55);
            b.Literal(1, 0x99);
            b.coded.push_back(0x80);
            for (uint32_t k = 1; k < 12; k++) {
                if (k % 2)
                    b.Literal(k % 17 + 1, (uint8_t)k);
                else
                    b.Repeat(k % 5 + 2, (uint8_t)k);
            }
            // Short literals to the end: more input than row is left, so the
            // quick path's row-end test decides near the end, with every run
            // start from one length to the next.
            for (uint32_t k = 1; b.row.size() < 330; k++)
                b.Literal(k % 7 + 1, (uint8_t)(k * 3));
            const uint32_t width = (uint32_t)b.row.size();
            Decoded d = Decode(b.coded, (uint32_t)b.coded.size(), width);
            ASSERT_EQ(d.result, (int32_t)width);
            EXPECT_TRUE(d.guardsIntact);
            EXPECT_EQ(d.row, b.row);
            rows::CheckEveryCut(DecodePackBitsRow, b.coded, (uint32_t)b.coded.size(), width, width, b.row);
        }
    }
}

TEST(PackBitsRow, DecodesWhatTheFixtureEncoderWrites)
{
    // Runs of every length around the literal and repeat limits, in rows of odd widths.
    for (uint32_t width : {1u, 2u, 3u, 127u, 128u, 129u, 257u, 1000u}) {
        std::vector<uint8_t> rows;
        for (uint32_t r = 0; r < 3; r++)
            for (uint32_t i = 0; i < width; i++)
                rows.push_back((uint8_t)(r == 1 ? (i / 130) : (i * 7 + r) % 5 == 0 ? 9 : i * 13));
        std::vector<uint8_t> coded = EncodePackBits(rows, width, width, 3);
        std::vector<uint8_t> buf(coded);
        buf.resize(coded.size() + width);
        uint32_t position = 0;
        for (uint32_t r = 0; r < 3; r++) {
            ASSERT_EQ(DecodePackBitsRow(buf.data(), &position, (uint32_t)coded.size(),
                                        (uint32_t)coded.size() - position, width, nullptr),
                      (int32_t)width)
                << "width " << width << " row " << r;
            EXPECT_TRUE(std::equal(rows.begin() + r * width, rows.begin() + (r + 1) * width,
                                   buf.begin() + (std::ptrdiff_t)coded.size()))
                << "width " << width << " row " << r;
        }
        EXPECT_EQ(position, coded.size());
    }
}

} // namespace
