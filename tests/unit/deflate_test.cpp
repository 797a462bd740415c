// The Deflate strip inflation on its own, on the bytes of one strip: a stream
// that fills its rows, ends short of them, runs past them (compressed, stored
// and a run of zeros 335 times its rows), and streams that are no zlib stream
// or are corrupt or cut.
#include <stdint.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/context.h"
#include "core/result_codes.h"
#include "decode/deflate.h"
#include "tests/fixtures/encoders.h"

namespace {

std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> out(n);
    uint32_t x = seed * 2654435761u + 7;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        // Runs and noise, so that the compressor uses matches and literals.
        out[i] = (i / 97) % 2 ? (uint8_t)(i / 31) : (uint8_t)(x >> 24);
    }
    return out;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(DeflateInflate, StreamsIntoRows)
{
    const std::vector<uint8_t> rows = Pattern(300000, 1);
    const std::vector<uint8_t> zeros(1000000, 0);
    std::vector<uint8_t> corrupt = EncodeZlib(rows, 6);
    corrupt[2] |= 6; // BTYPE 11, reserved
    std::vector<uint8_t> cut = EncodeZlib(rows, 6);
    cut.resize(cut.size() / 2);
    std::vector<uint8_t> badCheck = EncodeZlib(rows, 6);
    badCheck.back() ^= 1;
    std::vector<uint8_t> method7 = EncodeZlib(rows, 6);
    method7[0] = 0x77; // method 7; header check still fails, as it would for a stray byte
    std::vector<uint8_t> dictionary = EncodeZlib(rows, 6);
    dictionary[1] = 0xBB; // FDICT set, header check holds: 0x78BB % 31 == 0

    struct Case {
        const char *name;
        std::vector<uint8_t> stream;
        uint32_t capacity;
        std::vector<uint8_t> expected; // the first bytes; the rest of capacity is not the stream's
    };
    const Case cases[] = {
        {"fills its rows", EncodeZlib(rows, 6), 300000, rows},
        {"fills its rows, stored", EncodeZlib(rows, 0), 300000, rows},
        {"ends short of its rows", EncodeZlib(std::vector<uint8_t>(rows.begin(), rows.begin() + 123457), 9), 300000,
         std::vector<uint8_t>(rows.begin(), rows.begin() + 123457)},
        {"runs past its rows", EncodeZlib(Concat(rows, Pattern(100000, 2)), 6), 300000, rows},
        // Stored blocks of 65535 bytes: the rows end inside the second.
        {"runs past its rows, stored", EncodeZlib(rows, 0), 100000,
         std::vector<uint8_t>(rows.begin(), rows.begin() + 100000)},
        {"runs past its rows by one byte", EncodeZlib(rows, 12), 299999,
         std::vector<uint8_t>(rows.begin(), rows.end() - 1)},
        // 2 MB of codes for 335 MB of zeros: inflation stops at the 1 MB of rows.
        {"a run of zeros far past its rows", ZlibZeroRun(1300000), 1000000, zeros},
        {"a reserved block type", corrupt, 300000, {}},
        {"cut in the middle", cut, 300000, {}},
        {"a wrong Adler-32 is not checked", badCheck, 300000, rows},
        {"not Deflate (method 7)", method7, 300000, {}},
        {"a preset dictionary", dictionary, 300000, {}},
        {"one byte", {0x78}, 300000, {}},
        {"no bytes", {}, 300000, {}},
    };
    ImportContext ctx = {};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out((size_t)c.capacity + kInflateSlack, 0xEE);
        uint32_t produced = 12345;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(InflateRows(&ctx, c.stream.data(), (uint32_t)c.stream.size(), out.data(), c.capacity, &produced),
                  TIF_OK);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took.count(), 1.0);
        ASSERT_EQ(produced, c.expected.size());
        EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), out.begin()));
    }
    EXPECT_NE(ctx.codec, nullptr);
    FreeStageBuffers(&ctx);
    EXPECT_EQ(ctx.codec, nullptr);
}

TEST(DeflateInflate, BoundCoversTheDensestStream)
{
    // 13 bits per 258 bytes, the densest fixed-code stream: well within the
    // bound of 1032 bytes per byte.
    const std::vector<uint8_t> run = ZlibZeroRun(100000);
    EXPECT_GE(InflateBound((uint32_t)run.size()), 1 + 258 * 100000ull);
    EXPECT_EQ(InflateBound(0), 258u);
}

} // namespace
