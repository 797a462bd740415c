// The LZW code cutter, the string-table expansion and the decoder's checks that
// come before any file access: hand-made code streams, one case per table row.
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/context.h"
#include "core/result_codes.h"
#include "decode/lzw.h"
#include "platform/portable/testing.h"
#include "tests/fixtures/filter_setup.h"
#include "tests/fixtures/lzw_encoder.h"

namespace {

// Packs codes most significant bit first, as TIFF LZW stores them.
class CodePacker {
public:
    CodePacker &Put(uint32_t code, uint32_t width)
    {
        for (uint32_t b = width; b-- > 0;)
            bits_.push_back((code >> b) & 1);
        return *this;
    }
    // Pads with zero bits to a whole number of bytes.
    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i])
                out[i / 8] |= (uint8_t)(0x80 >> (i % 8));
        return out;
    }

private:
    std::vector<uint8_t> bits_;
};

struct Unpacked {
    uint16_t rc;
    std::vector<uint16_t> codes; // up to and including 257 on success
};

// Runs UnpackLzwCodes the way the decoder does: a zero pad byte after the strip
// and room for every code the strip can hold.
Unpacked Unpack(const std::vector<uint8_t> &strip)
{
    uint32_t n = (uint32_t)strip.size();
    std::vector<uint8_t> input(strip);
    input.push_back(0);
    uint32_t capacity = 16 * ((n + 1) / 2) / 9 + 1;
    std::vector<uint16_t> codes(capacity, 0xBEEF);
    Unpacked u;
    u.rc = UnpackLzwCodes(input.data(), codes.data(), capacity, n);
    for (uint16_t c : codes) {
        if (c == 0xBEEF)
            break;
        u.codes.push_back(c);
        if (c == 257)
            break;
    }
    return u;
}

struct Table {
    std::vector<LzwStringEntry> entries;
    Table() : entries(kLzwTableSize)
    {
        // Entries from 258 on start as garbage, as the decoder's table does.
        for (uint32_t i = 0; i < kLzwTableSize; ++i)
            entries[i] = {0xA5A5A5A5u, 0x5A5A5A5Au, 0xEE};
        for (uint32_t i = 0; i < 256; ++i)
            entries[i] = {0xFFFFFFFFu, 1, (uint8_t)i};
    }
};

const uint8_t kUnwritten = 0xEE;

struct Expanded {
    uint16_t rc;
    std::vector<uint8_t> out; // the whole buffer, unwritten bytes kUnwritten
};

Expanded Expand(const std::vector<uint16_t> &codes, uint32_t capacity)
{
    EnsureFilterLoaded(); // the expander takes its work buffer from the filter's heap
    Table table;
    Expanded e;
    e.out.assign(capacity, kUnwritten);
    e.rc = ExpandLzwCodes(table.entries.data(), codes.data(), e.out.data(), capacity);
    return e;
}

// Unpacks and expands a whole strip into exactly `capacity` bytes.
Expanded Decode(const std::vector<uint8_t> &strip, uint32_t capacity)
{
    Unpacked u = Unpack(strip);
    if (u.rc != TIF_OK)
        return {u.rc, {}};
    return Expand(u.codes, capacity);
}

// Clear, then `count` literal codes on the TIFF 6.0 width schedule, then 257.
// Literal j is j % 256, so a code read with the wrong width shows.
std::vector<uint8_t> ScheduledStream(uint32_t count, std::vector<uint16_t> *expected)
{
    CodePacker p;
    p.Put(256, 9); // Clear
    expected->assign(1, 256);
    uint32_t width = 9;
    for (uint32_t j = 1; j <= count; ++j) {
        p.Put(j % 256, width); // literal j, at the width of code j
        expected->push_back((uint16_t)(j % 256));
        // After code j the next free entry is 258 + j.
        if (258 + j == 512 || 258 + j == 1024 || 258 + j == 2048)
            ++width;
    }
    p.Put(257, width); // EndOfInformation
    expected->push_back(257);
    return p.Bytes();
}

TEST(LzwUnpack, WidthScheduleBoundaries)
{
    // The 255th, 767th and 1791st codes after a Clear are the first of 10, 11
    // and 12 bits; the code after each count below is 257 at the next width.
    for (uint32_t count : {1u, 253u, 254u, 255u, 765u, 766u, 767u, 1789u, 1790u, 1791u, 3837u}) {
        std::vector<uint16_t> expected;
        std::vector<uint8_t> strip = ScheduledStream(count, &expected);
        Unpacked u = Unpack(strip);
        EXPECT_EQ(u.rc, TIF_OK) << count;
        EXPECT_EQ(u.codes, expected) << count;
    }
}

TEST(LzwUnpack, StreamEnds)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> strip;
        uint16_t rc;
        std::vector<uint16_t> codes;
    };
    std::vector<uint8_t> fifteen;
    {
        // 16 codes of 9 bits fill 9 words exactly: the 16th ends on the last bit.
        CodePacker p;
        p.Put(256, 9); // Clear
        for (int i = 0; i < 15; ++i)
            p.Put('a' + i, 9); // literals a..o, the last one ends the strip
        fifteen = p.Bytes();
    }
    std::vector<uint16_t> fourteen = {256};
    for (int i = 0; i < 14; ++i)
        fourteen.push_back((uint16_t)('a' + i));
    fourteen.push_back(257);

    const std::vector<Case> cases = {
        {"empty strip", {}, TIF_ERR_FORMAT, {}},
        // Clear, 'a', 'b' (27 bits, two words); the next 9 bits cross the end.
        {"no EndOfInformation", CodePacker().Put(256, 9).Put('a', 9).Put('b', 9).Bytes(), TIF_OK,
         {256, 'a', 'b', 257}},
        {"code ending on the last word", fifteen, TIF_OK, fourteen},
        // Clear, 'a' (18 bits): three bytes, the last word completed by the zero
        // pad, so bits 18-26 give a code 0 and the next code crosses the end.
        {"odd length", CodePacker().Put(256, 9).Put('a', 9).Bytes(), TIF_OK, {256, 'a', 0, 257}},
        // Clear, Clear, Clear, 'x', EOI.
        {"consecutive Clear codes",
         CodePacker().Put(256, 9).Put(256, 9).Put(256, 9).Put('x', 9).Put(257, 9).Bytes(), TIF_OK,
         {256, 256, 256, 'x', 257}},
        // Codes after 257 are never cut.
        {"data after EndOfInformation", CodePacker().Put(256, 9).Put('a', 9).Put(257, 9).Put('b', 9).Bytes(),
         TIF_OK, {256, 'a', 257}},
    };
    for (const Case &c : cases) {
        Unpacked u = Unpack(c.strip);
        EXPECT_EQ(u.rc, c.rc) << c.name;
        if (c.rc == TIF_OK) {
            EXPECT_EQ(u.codes, c.codes) << c.name;
        }
    }
}

TEST(LzwUnpack, ClearMidStripReturnsToNineBits)
{
    // 300 codes take the width to 10 bits; a Clear read at 10 bits sends it
    // back to 9 without losing the bits that follow in the same word.
    CodePacker p;
    p.Put(256, 9); // Clear
    std::vector<uint16_t> expected = {256};
    for (uint32_t j = 1; j <= 300; ++j) {
        p.Put(j % 200, j <= 254 ? 9 : 10); // literals
        expected.push_back((uint16_t)(j % 200));
    }
    p.Put(256, 10); // Clear at the current width
    p.Put('q', 9).Put('r', 9).Put(257, 9); // 'q', 'r', EOI at 9 bits again
    expected.insert(expected.end(), {256, 'q', 'r', 257});
    Unpacked u = Unpack(p.Bytes());
    EXPECT_EQ(u.rc, TIF_OK);
    EXPECT_EQ(u.codes, expected);
}

TEST(LzwUnpack, ClearAndEndAtEveryPlaceOfAWideRun)
{
    // Runs of codes at one width are cut eight at a time: a Clear or an
    // EndOfInformation at any of the eight places, at any bit of its byte and
    // at each width, ends the run there, with bytes beyond it in the strip.
    const uint32_t leadFor[] = {0, 254, 766, 1790}; // literals before widths 9 to 12
    for (uint32_t w = 0; w < 4; ++w) {
        for (uint32_t extra = 0; extra < 24; ++extra) {
            for (bool clear : {true, false}) {
                const uint32_t lead = leadFor[w] + extra;
                CodePacker p;
                p.Put(256, 9);
                std::vector<uint16_t> expected = {256};
                uint32_t width = 9;
                for (uint32_t j = 1; j <= lead; ++j) {
                    p.Put(j % 256, width);
                    expected.push_back((uint16_t)(j % 256));
                    if (258 + j == 512 || 258 + j == 1024 || 258 + j == 2048)
                        ++width;
                }
                if (clear) {
                    p.Put(256, width).Put('q', 9).Put('r', 9).Put(257, 9);
                    expected.insert(expected.end(), {256, 'q', 'r', 257});
                } else {
                    p.Put(257, width);
                    expected.push_back(257);
                }
                std::vector<uint8_t> strip = p.Bytes();
                strip.insert(strip.end(), 40, 0xA5); // codes that must not be read
                Unpacked u = Unpack(strip);
                EXPECT_EQ(u.rc, TIF_OK) << "width " << 9 + w << " extra " << extra << " clear " << clear;
                EXPECT_EQ(u.codes, expected) << "width " << 9 + w << " extra " << extra << " clear " << clear;
            }
        }
    }
}

TEST(LzwUnpack, The3838thCodeMustEndOrClear)
{
    struct Case {
        const char *name;
        uint32_t code3838;
        uint16_t rc;
    };
    const Case cases[] = {
        {"Clear", 256, TIF_OK},
        {"EndOfInformation", 257, TIF_OK},
        {"literal", 'z', TIF_ERR_FORMAT},
        {"table code", 4000, TIF_ERR_FORMAT},
    };
    for (const Case &c : cases) {
        std::vector<uint16_t> ignored;
        CodePacker p;
        p.Put(256, 9); // Clear
        uint32_t width = 9;
        for (uint32_t j = 1; j <= 3837; ++j) {
            p.Put(j % 256, width); // literals on the schedule
            if (258 + j == 512 || 258 + j == 1024 || 258 + j == 2048)
                ++width;
        }
        p.Put(c.code3838, 12); // the 3838th code
        p.Put('k', 9).Put(257, 9); // after a Clear: 'k', EOI
        EXPECT_EQ(Unpack(p.Bytes()).rc, c.rc) << c.name;
    }
}

TEST(LzwUnpack, CodeAreaTooSmallIsRefused)
{
    std::vector<uint8_t> strip = CodePacker().Put(256, 9).Put('a', 9).Put('b', 9).Put(257, 9).Bytes();
    strip.push_back(0);
    uint16_t codes[3];
    EXPECT_EQ(UnpackLzwCodes(strip.data(), codes, 3, (uint32_t)strip.size() - 1), TIF_ERR_FORMAT);
}

TEST(LzwExpand, CodeLists)
{
    struct Case {
        const char *name;
        std::vector<uint16_t> codes;
        uint32_t capacity;
        uint16_t rc;
        std::string out; // the buffer afterwards, '#' for an unwritten byte
    };
    const std::vector<Case> cases = {
        {"literals", {256, 'a', 'b', 'c', 257}, 3, TIF_OK, "abc"},
        // 258 = "ab", 259 = "ba": written whole from the back.
        {"table strings", {256, 'a', 'b', 258, 259, 257}, 6, TIF_OK, "ababba"},
        // 258 is the entry being made: "a" + "a".
        {"code equal to the next free index", {256, 'a', 258, 257}, 3, TIF_OK, "aaa"},
        // 258 = "ab", then 259 = "ab" + "a" is the entry being made.
        {"next free index after a table string", {256, 'a', 'b', 258, 260, 257}, 9, TIF_OK, "abababa##"},
        {"Clear mid-strip", {256, 'a', 'b', 256, 'c', 258, 257}, 5, TIF_OK, "abccc"},
        {"consecutive Clear codes", {256, 256, 256, 'x', 256, 256, 'y', 257}, 2, TIF_OK, "xy"},
        {"only Clear and EndOfInformation", {256, 257}, 2, TIF_OK, "##"},
        // "ab" does not fit after "ab" in 3 bytes: left out whole.
        {"string crossing the capacity", {256, 'a', 'b', 258, 257}, 3, TIF_OK, "ab#"},
        {"literal at the capacity", {256, 'a', 'b', 'c', 257}, 2, TIF_OK, "ab"},
        {"first code not Clear", {'a', 257}, 1, TIF_ERR_FORMAT, ""},
        {"code above the next free index", {256, 'a', 259, 257}, 4, TIF_ERR_FORMAT, ""},
        {"first code after Clear is 258", {256, 258, 257}, 4, TIF_ERR_FORMAT, ""},
        {"first code after a later Clear above 257", {256, 'a', 'b', 256, 300, 'c', 257}, 4, TIF_ERR_FORMAT, ""},
        // After a Clear the table restarts: 258 made before it is no longer there.
        {"entry from before the Clear", {256, 'a', 'b', 256, 'c', 259, 257}, 8, TIF_ERR_FORMAT, ""},
    };
    for (const Case &c : cases) {
        Expanded e = Expand(c.codes, c.capacity);
        EXPECT_EQ(e.rc, c.rc) << c.name;
        if (c.rc != TIF_OK)
            continue;
        std::string got;
        for (uint8_t b : e.out)
            got.push_back(b == kUnwritten ? '#' : (char)b);
        EXPECT_EQ(got, c.out) << c.name;
    }
}

TEST(LzwExpand, Entry4095IsRefused)
{
    // Each code after the first makes one entry: 3837 of them make 258..4094,
    // the 3838th would make 4095.
    for (uint32_t made : {3837u, 3838u}) {
        std::vector<uint16_t> codes = {256, 'a'};
        for (uint32_t i = 0; i < made; ++i)
            codes.push_back('a');
        codes.push_back(257);
        Expanded e = Expand(codes, made + 1);
        EXPECT_EQ(e.rc, made == 3837 ? TIF_OK : TIF_ERR_FORMAT) << made;
    }
}

TEST(LzwRoundTrip, EncodedStreamsDecodeExactly)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> noise(60000);
    for (uint8_t &b : noise)
        b = (uint8_t)rng();
    std::vector<uint8_t> runs;
    for (uint32_t i = 0; runs.size() < 70000; ++i)
        runs.insert(runs.end(), 1 + i % 97, (uint8_t)(i * 37));
    std::vector<uint8_t> steps(200);
    for (uint32_t i = 0; i < steps.size(); ++i)
        steps[i] = (uint8_t)(i / 3);
    struct Data {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    const Data data[] = {
        {"noise: the table fills and is cleared", noise},
        {"runs: codes equal to the next free index", runs},
        {"zeros: long strings", std::vector<uint8_t>(300000, 0)},
        {"steps", steps},
        {"one byte", {0x42}},
    };
    // The Clear code right after entry 4093 or right after entry 4094 is assigned.
    for (uint32_t clearAt : {4094u, 4095u}) {
        for (const Data &d : data) {
            LzwEncodeOptions options;
            options.clearAt = clearAt;
            Expanded e = Decode(EncodeLzwBytes(d.bytes, options), (uint32_t)d.bytes.size());
            EXPECT_EQ(e.rc, TIF_OK) << d.name << ", Clear at " << clearAt;
            EXPECT_TRUE(e.out == d.bytes) << d.name << ", Clear at " << clearAt;
        }
    }
}

TEST(LzwStrips, PredictorRefusedForOtherThanEightBitSamplesBeforeAnyWork)
{
    EnsureFilterLoaded();
    struct Case {
        uint32_t samples, bitsPerPixel;
        uint16_t rc;
        uint32_t wideDifferencing = 0;
    };
    // An image of 8-bit samples (or 16-bit ones, when the band's converter
    // undoes their differencing) passes the check and fails later on the
    // missing strip offsets.
    const Case cases[] = {
        {1, 1, TIF_ERR_COMPRESSION},  {1, 4, TIF_ERR_COMPRESSION},   {1, 24, TIF_ERR_COMPRESSION},
        {1, 2, TIF_ERR_COMPRESSION},  {1, 8, TIF_ERR_FORMAT},        {3, 24, TIF_ERR_FORMAT},
        {1, 16, TIF_ERR_FORMAT, 1},   {1, 16, TIF_ERR_COMPRESSION},  {4, 32, TIF_ERR_FORMAT},
    };
    for (const Case &c : cases) {
        ImportContext ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.hFile = INVALID_HANDLE_VALUE;
        ctx.predictor = 2;
        ctx.samplesPerPixel = c.samples;
        ctx.bitsPerPixel = c.bitsPerPixel;
        ctx.bitsPerSample = c.bitsPerPixel / c.samples;
        ctx.imageWidth = ctx.imageLength = ctx.rowsPerStrip = 4;
        ctx.rowBytes = (c.bitsPerPixel * 4 + 7) / 8;
        ctx.dibBitsPerPixel = ctx.bitsPerPixel;
        ctx.dibRowBytes = ctx.rowBytes;
        ctx.wideDifferencing = c.wideDifferencing;
        int64_t allocations = HeapAllocationsMade();
        EXPECT_EQ(DecodeLzwStrips(&ctx), c.rc) << c.samples << "x" << c.bitsPerPixel << " wide " << c.wideDifferencing;
        EXPECT_EQ(HeapAllocationsMade(), allocations);
    }
}

TEST(LzwStrips, SizesThatDoNotFitAreRefusedWithoutAllocating)
{
    EnsureFilterLoaded();
    struct Case {
        const char *name;
        uint32_t rowBytes, rows;
    };
    const Case cases[] = {
        {"rowBytes x rows", 0x10000, 0x10000},
        {"S + S / 16", 0xF8000000u, 1},
        {"3 x D + 2", 0x55555556u, 1},
        {"stride", 0xFFFFFFFEu, 1},
    };
    for (const Case &c : cases) {
        uint32_t offsets[1] = {8};
        ImportContext ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.hFile = INVALID_HANDLE_VALUE;
        ctx.predictor = 1;
        ctx.samplesPerPixel = 1;
        ctx.bitsPerPixel = 8;
        ctx.rowBytes = ctx.imageWidth = c.rowBytes;
        ctx.dibBitsPerPixel = 8;
        ctx.dibRowBytes = ctx.rowBytes;
        ctx.imageLength = ctx.rowsPerStrip = c.rows;
        ctx.stripOffsets = offsets;
        ctx.stripCount = 1;
        int64_t allocations = HeapAllocationsMade();
        EXPECT_EQ(DecodeLzwStrips(&ctx), TIF_ERR_ALLOC) << c.name;
        EXPECT_EQ(HeapAllocationsMade(), allocations) << c.name;
    }
}

} // namespace
