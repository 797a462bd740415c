// LZW codes cut from real streams at every strip length, against a plain
// bit-at-a-time reading of the TIFF 6.0 rules; strings expanded into buffers
// cut short at many capacities, with nothing written beyond the capacity.
#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/result_codes.h"
#include "decode/lzw.h"
#include "tests/fixtures/filter_setup.h"
#include "tests/fixtures/lzw_encoder.h"

namespace {

struct Cut {
    uint16_t rc;
    std::vector<uint16_t> codes;
};

// The rules one bit at a time: 16-bit words high byte first, a code that
// reaches the end of the last word is 257, widths one code early, 4096 ends.
Cut ReferenceUnpack(const std::vector<uint8_t> &strip, uint32_t n)
{
    Cut r;
    const uint64_t words = n / 2 + (n & 1);
    if (words == 0)
        return {TIF_ERR_FORMAT, {}};
    auto bit = [&](uint64_t i) { return (strip[i / 8] >> (7 - i % 8)) & 1; };
    uint64_t used = 0;
    uint32_t width = 9, counter = 258;
    for (;;) {
        uint32_t code = 257;
        if (used + width < words * 16) {
            code = 0;
            for (uint32_t k = 0; k < width; k++)
                code = code << 1 | bit(used++);
        }
        r.codes.push_back((uint16_t)code);
        if (code == 256) {
            width = 9;
            counter = 258;
            continue;
        }
        ++counter;
        if (counter == 512 || counter == 1024 || counter == 2048)
            width++;
        else if (counter == 4096)
            return {(uint16_t)(code == 257 ? TIF_OK : TIF_ERR_FORMAT), r.codes};
        if (code == 257)
            return {TIF_OK, r.codes};
    }
}

std::vector<std::vector<uint8_t>> Streams()
{
    std::mt19937 rng(11);
    std::vector<uint8_t> noise(20000), patches;
    for (uint8_t &b : noise)
        b = (uint8_t)rng();
    for (uint32_t i = 0; patches.size() < 30000; i++)
        patches.insert(patches.end(), 1 + rng() % 40, (uint8_t)(rng() % 3 == 0 ? rng() : i));
    LzwEncodeOptions withoutEnd;
    withoutEnd.endCode = false;
    return {EncodeLzwBytes(noise, LzwEncodeOptions()), EncodeLzwBytes(patches, LzwEncodeOptions()),
            EncodeLzwBytes(std::vector<uint8_t>(50000, 7), withoutEnd)};
}

TEST(LzwPaths, CodesAreCutAsTheRulesSayAtEveryLength)
{
    for (const std::vector<uint8_t> &full : Streams()) {
        // Every length up to 700 bytes (the first width changes), then every
        // length near the end and a spread in between.
        std::vector<uint32_t> lengths;
        for (uint32_t n = 1; n <= 700 && n <= full.size(); n++)
            lengths.push_back(n);
        for (uint32_t n = 701; n + 40 < full.size(); n += 997)
            lengths.push_back(n);
        for (uint32_t n = full.size() > 40 ? (uint32_t)full.size() - 40 : 1; n <= full.size(); n++)
            lengths.push_back(n);
        for (uint32_t n : lengths) {
            std::vector<uint8_t> strip(full.begin(), full.begin() + n);
            strip.push_back(0); // the pad byte of an odd strip
            Cut want = ReferenceUnpack(strip, n);
            const uint32_t capacity = 16 * ((n + 1) / 2) / 9 + 1;
            std::vector<uint16_t> codes(capacity, 0xBEEF);
            ASSERT_EQ(UnpackLzwCodes(strip.data(), codes.data(), capacity, n), want.rc) << "length " << n;
            if (want.rc != TIF_OK)
                continue;
            ASSERT_LE(want.codes.size(), codes.size()) << "length " << n;
            ASSERT_TRUE(std::equal(want.codes.begin(), want.codes.end(), codes.begin())) << "length " << n;
        }
    }
}

TEST(LzwPaths, StringsStopAtTheCapacity)
{
    EnsureFilterLoaded(); // the expander takes its work buffer from the filter's heap
    std::mt19937 rng(5);
    std::vector<uint8_t> patches;
    for (uint32_t i = 0; patches.size() < 40000; i++)
        patches.insert(patches.end(), 1 + rng() % 60, (uint8_t)(rng() % 4 == 0 ? rng() : i % 5));
    const std::vector<std::vector<uint8_t>> data = {patches, std::vector<uint8_t>(20000, 1)};
    const uint8_t kGuard = 0xC3;
    for (const std::vector<uint8_t> &bytes : data) {
        std::vector<uint8_t> strip = EncodeLzwBytes(bytes, LzwEncodeOptions());
        strip.push_back(0);
        std::vector<uint16_t> codes(strip.size() * 2 + 2);
        ASSERT_EQ(UnpackLzwCodes(strip.data(), codes.data(), (uint32_t)codes.size(), (uint32_t)strip.size() - 1),
                  TIF_OK);
        std::vector<LzwStringEntry> table(kLzwTableSize);
        for (uint32_t i = 0; i < 256; i++)
            table[i] = {0xFFFFFFFFu, 1, (uint8_t)i};
        // No string is longer than 200 bytes here, so all but the last 200
        // bytes below the capacity are the data's.
        for (uint32_t capacity : {1u, 15u, 16u, 17u, 33u, 250u, 4097u, (uint32_t)bytes.size() - 17,
                                  (uint32_t)bytes.size() - 1, (uint32_t)bytes.size()}) {
            SCOPED_TRACE("capacity " + std::to_string(capacity));
            std::vector<uint8_t> out(capacity + 64, kGuard);
            ASSERT_EQ(ExpandLzwCodes(table.data(), codes.data(), out.data(), capacity), TIF_OK);
            for (uint32_t i = capacity; i < out.size(); i++)
                ASSERT_EQ(out[i], kGuard) << "written at " << i;
            const uint32_t sure = capacity > 200 ? capacity - 200 : 0;
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + sure, out.begin()));
            if (capacity == bytes.size()) {
                EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
            }
        }
    }
}

} // namespace
