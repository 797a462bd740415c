// Modified Huffman rows: the look-up tables against a bit-by-bit walk of an
// independent list of the T.4 codes, for every bit string up to 13 bits; then
// hand-coded rows, each also offered with its input cut at every length.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/modified_huffman.h"
#include "tests/fixtures/encoders.h"
#include "tests/unit/row_decoder_harness.h"
#include "tests/fixtures/mh_codes.h"

namespace {

// ---- the tables, exhaustively ----

enum : int32_t { kInvalid = -2, kEol = -3, kNeedsMore = -100 };

// The prefix code of one colour as a plain map from bit string to value: the
// fixture's T.4 code words and the strings T.4 leaves over.
std::map<std::string, int32_t> ReferenceCode(bool black)
{
    std::map<std::string, int32_t> code;
    for (const MhCodeWord &w : MhCodeWords(black))
        code[w.bits] = (int32_t)w.runLength;
    code["000000001"] = kInvalid;
    code["0000000001"] = kInvalid;
    code["00000000001"] = kInvalid;
    code["000000000001"] = kEol;
    code["000000000000"] = black ? kEol : kInvalid;
    return code;
}

struct Walked {
    int32_t value;
    uint32_t bits;
};

// Takes bits one at a time until they spell a code word; kNeedsMore when the
// string ends first.
Walked ReferenceWalk(const std::map<std::string, int32_t> &code, const std::string &bits)
{
    std::string taken;
    for (char c : bits) {
        taken += c;
        auto it = code.find(taken);
        if (it != code.end())
            return {it->second, (uint32_t)taken.size()};
    }
    return {kNeedsMore, 0};
}

TEST(ModifiedHuffmanTables, EveryBitStringDecodesAsTheT4CodesSay)
{
    for (bool black : {false, true}) {
        std::map<std::string, int32_t> code = ReferenceCode(black);
        ASSERT_EQ(code.size(), 109u);
        for (uint32_t length = 1; length <= 13; length++) {
            for (uint32_t v = 0; v < (1u << length); v++) {
                std::string bits;
                for (uint32_t b = length; b-- > 0;)
                    bits += ((v >> b) & 1) ? '1' : '0';
                Walked want = ReferenceWalk(code, bits);
                // The decoder looks at 13 bits with zeros beyond the data; a code
                // longer than the string means the data ran out.
                T4Code got = LookUpT4Code(black, v << (13 - length));
                ASSERT_GE(got.bitCount, 1u) << bits;
                if (got.bitCount > length) {
                    ASSERT_EQ(want.value, kNeedsMore) << (black ? "black " : "white ") << bits;
                } else {
                    ASSERT_EQ(got.value, want.value) << (black ? "black " : "white ") << bits;
                    ASSERT_EQ(got.bitCount, want.bits) << (black ? "black " : "white ") << bits;
                }
            }
        }
    }
}

// ---- rows ----

// "1000 11" -> bytes, most significant bit first, zero-filled to a byte.
std::vector<uint8_t> Bits(const std::string &text)
{
    std::vector<uint8_t> out;
    uint32_t n = 0;
    for (char c : text) {
        if (c != '0' && c != '1')
            continue;
        if (n % 8 == 0)
            out.push_back(0);
        if (c == '1')
            out.back() |= (uint8_t)(0x80 >> (n % 8));
        n++;
    }
    return out;
}

// A row of width pixels with the pixels [from, to) black.
std::vector<uint8_t> Row(uint32_t width, std::vector<std::pair<uint32_t, uint32_t>> black = {})
{
    std::vector<uint8_t> row((width + 7) / 8, 0);
    for (auto [from, to] : black)
        for (uint32_t p = from; p < to; p++)
            row[p / 8] |= (uint8_t)(0x80 >> (p % 8));
    return row;
}

struct RowCase {
    const char *name;
    uint32_t width;
    std::string code;
    int32_t result;
    std::vector<uint8_t> row; // when complete
    uint32_t used;            // coded bytes taken, when complete
};

// Decodes at position 3 of a buffer into an output area guarded by canaries.
using rows::Decoded;
using rows::kInputAt;

Decoded Decode(const std::vector<uint8_t> &coded, uint32_t available, uint32_t width)
{
    return rows::Decode(DecodeModifiedHuffmanRow, coded, available, width, (width + 7) / 8);
}

TEST(ModifiedHuffmanRow, DecodesRowsAndRefusesMalformedOnes)
{
    const std::string white0 = "00110101", eol = "000000000001", twelveZeros = "000000000000";
    const std::string ext2560 = "000000011111";
    const RowCase cases[] = {
        // white 8; the three bits left in the byte are dropped
        {"white 8", 8, "10011", 8, Row(8), 1},
        // white 0, black 8
        {"black 8", 8, white0 + "000101", 8, Row(8, {{0, 8}}), 2},
        // white 3, black 2, white 3
        {"white 3 black 2 white 3", 8, "1000 11 1000", 8, {0x18}, 2},
        // white make-up 64, white 3, black 1
        {"make-up plus terminating", 68, "11011 1000 010", 68, Row(68, {{67, 68}}), 2},
        // white 0, black make-up 64, black 0
        {"black make-up and black 0", 64, white0 + "0000001111 0000110111", 64, Row(64, {{0, 64}}), 4},
        // white 0, black make-up 128, black 2
        {"black make-up 128 plus 2", 130, white0 + "000011001000 11", 130, Row(130, {{0, 130}}), 3},
        // white make-up 1728, white make-up 64, white 3, black 2: sums add up
        {"two white make-ups", 1797, "010011011 11011 1000 11", 1797, Row(1797, {{1795, 1797}}), 3},
        // extended make-up 2560 twice, white 1
        {"2 x 2560 + 1", 2 * 2560 + 1, ext2560 + ext2560 + "000111", 5121, Row(5121), 4},
        {"2 x 2560 + 1 one pixel short", 2 * 2560, ext2560 + ext2560 + "000111", -2, {}, 0},
        // black extended make-up 1792, black 8
        {"black extended make-up", 1800, white0 + "00000001000 000101", 1800, Row(1800, {{0, 1800}}), 4},
        // EOL first: the row is white
        {"EOL in a white run", 16, eol, 16, Row(16), 2},
        // white 0, EOL: the rest black
        {"EOL in a black run", 10, white0 + eol, 10, {0xFF, 0xC0}, 3},
        // white 2, twelve 0 bits end the black run
        {"twelve zeros end a black run", 16, "0111" + twelveZeros, 16, Row(16, {{2, 16}}), 2},
        // white make-up 64, EOL replaces the sum
        {"EOL after white make-up", 100, "11011" + eol, 100, Row(100), 3},
        // white 0, black make-up 64, EOL
        {"EOL after black make-up", 100, white0 + "0000001111" + eol, 100, Row(100, {{0, 100}}), 4},
        // white 5, black 1, white 1, black 3, white 5, black 5: runs across byte borders
        {"runs across bytes", 20, "1100 010 000111 10 1100 0011", 20,
         Row(20, {{5, 6}, {7, 10}, {15, 20}}), 3},
        {"twelve zeros in a white run", 16, twelveZeros, -1, {}, 0},
        // eight 0 bits and a 1
        {"invalid code 000000001", 16, "000000001 0000000", -1, {}, 0},
        // white 0, ten 0 bits and a 1
        {"invalid code in a black run", 16, white0 + "00000000001", -1, {}, 0},
        // white 9 in a row of 8
        {"white run past the end", 8, "10100", -2, {}, 0},
        // white 4, black 5 in a row of 8
        {"black run past the end", 8, "1011 0011", -2, {}, 0},
        // white make-up 128 in a row of 100, though a terminating code would follow
        {"make-up past the end", 100, "10010 0111", -2, {}, 0},
    };
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> coded = Bits(c.code);
        Decoded d = Decode(coded, (uint32_t)coded.size(), c.width);
        ASSERT_EQ(d.result, c.result);
        EXPECT_TRUE(d.guardsIntact);
        if (c.result != (int32_t)c.width) {
            EXPECT_EQ(d.position, kInputAt);
            continue;
        }
        EXPECT_EQ(d.row, c.row);
        EXPECT_EQ(d.position, kInputAt + c.used);
        // Offered fewer bytes than the row takes, the decoder asks for more
        // and leaves position alone; offered more, it takes the same bytes.
        rows::CheckEveryCut(DecodeModifiedHuffmanRow, coded, c.used, c.width, (c.width + 7) / 8, c.row);
    }
}

// Rows of many short runs, as text gives them, long enough that the bit reader
// tops up eight bytes at a time and black runs are set a word at a time: runs
// of 1 to 70 pixels at every bit offset, up to the row's last pixels; each row
// from the fixture encoder, and offered again cut at every length.
TEST(ModifiedHuffmanRow, ManyShortRunsAtEveryOffset)
{
    for (uint32_t width : {63u, 64u, 65u, 130u, 333u, 1000u}) {
        for (uint32_t shift = 0; shift < 9; shift++) {
            SCOPED_TRACE("width " + std::to_string(width) + ", shift " + std::to_string(shift));
            std::vector<std::pair<uint32_t, uint32_t>> black;
            for (uint32_t p = shift, k = 0; p < width; k++) {
                const uint32_t run = std::min<uint32_t>(1 + (k * 7) % 70, width - p);
                black.push_back({p, p + run});
                p += run + 1 + (k * 5) % 13;
            }
            const std::vector<uint8_t> row = Row(width, black);
            const std::vector<uint8_t> coded = EncodeModifiedHuffman(row, (uint32_t)row.size(), width, 1);
            Decoded d = Decode(coded, (uint32_t)coded.size(), width);
            ASSERT_EQ(d.result, (int32_t)width);
            EXPECT_TRUE(d.guardsIntact);
            EXPECT_EQ(d.row, row);
            EXPECT_EQ(d.position, kInputAt + coded.size());
            rows::CheckEveryCut(DecodeModifiedHuffmanRow, coded, (uint32_t)coded.size(), width, (width + 7) / 8, row);
            // Again with the row, then the coded bytes, ending an allocation
            // of their exact size, so that AddressSanitizer sees any access
            // beyond them (a store of a byte's own value past the row included).
            for (bool rowLast : {true, false}) {
                const size_t size = coded.size() + row.size();
                std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
                const uint32_t codedAt = rowLast ? 0 : (uint32_t)row.size();
                const uint32_t rowAt = rowLast ? (uint32_t)coded.size() : 0;
                memcpy(exact.get() + codedAt, coded.data(), coded.size());
                uint32_t position = codedAt;
                ASSERT_EQ(DecodeModifiedHuffmanRow(exact.get(), &position, rowAt, (uint32_t)coded.size(), width, nullptr),
                          (int32_t)width);
                EXPECT_EQ(std::vector<uint8_t>(exact.get() + rowAt, exact.get() + rowAt + row.size()), row);
            }
        }
    }
}

TEST(ModifiedHuffmanRow, AvailableZeroWritesNothing)
{
    std::vector<uint8_t> coded = Bits("10011");
    Decoded d = Decode(coded, 0, 8);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.position, kInputAt);
    EXPECT_EQ(d.row, std::vector<uint8_t>{rows::kCanary});
}

TEST(ModifiedHuffmanRow, ClearsWhatAnEarlierRowLeftInTheSlot)
{
    // white 3, black 2, white 3 decoded over a slot holding 0xFF
    std::vector<uint8_t> buf = Bits("1000 11 1000");
    buf.push_back(0xFF);
    uint32_t position = 0;
    ASSERT_EQ(DecodeModifiedHuffmanRow(buf.data(), &position, 2, 2, 8, nullptr), 8);
    EXPECT_EQ(buf[2], 0x18);
}

TEST(ModifiedHuffmanRow, RowsFollowOneAnotherOnByteBoundaries)
{
    // row 1: white 3, black 2, white 3 (10 bits); row 2: white 0, black 8
    std::vector<uint8_t> coded = Bits("1000 11 1000 000000");
    std::vector<uint8_t> second = Bits("00110101 000101");
    coded.insert(coded.end(), second.begin(), second.end());
    std::vector<uint8_t> buf(coded);
    buf.resize(coded.size() + 2, 0);
    uint32_t out = (uint32_t)coded.size();
    uint32_t position = 0;
    ASSERT_EQ(DecodeModifiedHuffmanRow(buf.data(), &position, out, (uint32_t)coded.size(), 8, nullptr), 8);
    EXPECT_EQ(position, 2u);
    EXPECT_EQ(buf[out], 0x18);
    ASSERT_EQ(DecodeModifiedHuffmanRow(buf.data(), &position, out + 1, (uint32_t)coded.size() - position, 8, nullptr), 8);
    EXPECT_EQ(position, 4u);
    EXPECT_EQ(buf[out + 1], 0xFF);
}

} // namespace
