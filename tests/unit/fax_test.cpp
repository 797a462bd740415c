// CCITT Group 3 and 4 rows: the mode table against T.4's list, then hand-coded
// strips of several rows in each coding, each also offered cut at every length
// (short of a row the decoder asks for more and changes nothing), and the
// damage each coding can show.
#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/fax.h"

namespace {

// ---- the mode codes ----

// T.4 Table 4/T.4 as its text gives it, with what the decoder must read.
TEST(FaxModes, EveryBitStringDecodesAsTheT4ModesSay)
{
    // value of the mode entry: vertical a1 - b1 + 3, pass 7, horizontal 8, extension 9
    const std::map<std::string, int32_t> modes = {
        {"1", 3},       {"011", 4},      {"010", 2},       {"000011", 5},   {"000010", 1},
        {"0000011", 6}, {"0000010", 0},  {"0001", 7},      {"001", 8},      {"0000001", 9},
        {"00000001", -2}, {"000000001", -2}, {"0000000001", -2}, {"00000000001", -2},
        {"000000000000", -2}, {"000000000001", -3},
    };
    for (uint32_t v = 0; v < (1u << 13); v++) {
        std::string bits;
        for (uint32_t b = 13; b-- > 0;)
            bits += ((v >> b) & 1) ? '1' : '0';
        uint32_t found = 0;
        int32_t want = 0;
        uint32_t length = 0;
        for (const auto &[code, value] : modes)
            if (bits.compare(0, code.size(), code) == 0) {
                found++;
                want = value;
                length = (uint32_t)code.size();
            }
        ASSERT_EQ(found, 1u) << bits;
        T4Code got = LookUpFaxMode(v);
        ASSERT_EQ(got.value, want) << bits;
        ASSERT_EQ(got.bitCount, length) << bits;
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

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

// A row of width pixels with the pixels [from, to) of each range black.
std::vector<uint8_t> Row(uint32_t width, const Ranges &black)
{
    std::vector<uint8_t> row((width + 7) / 8, 0);
    for (auto [from, to] : black)
        for (uint32_t p = from; p < to; p++)
            row[p / 8] |= (uint8_t)(0x80 >> (p % 8));
    return row;
}

const int32_t kNoCall = 1000; // the case ends with its rows: no further call

struct StripCase {
    const char *name;
    uint32_t mode;
    uint32_t width;
    std::string code;
    std::vector<Ranges> rows; // the rows it decodes to, in order
    int32_t then;             // what the call after them returns, or kNoCall
};

const uint32_t kInputAt = 5;
const uint8_t kCanary = 0xA5;

// A strip's coded bytes and output row in one buffer, with the carry's lists.
struct Strip {
    std::vector<uint8_t> buf;
    std::vector<uint32_t> lists;
    RowCarry carry;
    uint32_t out, rowBytes, position = kInputAt;

    Strip(const std::vector<uint8_t> &coded, uint32_t mode, uint32_t width, uint32_t capacity = 0)
    {
        rowBytes = (width + 7) / 8;
        buf.assign(kInputAt + coded.size() + 8 + rowBytes + 8, kCanary);
        memcpy(buf.data() + kInputAt, coded.data(), coded.size());
        out = (uint32_t)(kInputAt + coded.size() + 8);
        if (capacity == 0)
            capacity = FaxChangeCapacity(width, (uint32_t)coded.size());
        lists.assign(2 * (size_t)capacity + 8, 0xDEADBEEF); // 8 guard entries
        carry = {0, lists.data(), lists.data() + capacity, capacity, mode};
        ResetRowCarry(&carry, width);
    }
    int32_t Next(uint32_t available, uint32_t width)
    {
        return DecodeFaxRow(buf.data(), &position, out, available, width, &carry);
    }
    std::vector<uint8_t> OutputRow() const { return {buf.begin() + out, buf.begin() + out + rowBytes}; }
    bool GuardsIntact() const
    {
        for (uint32_t i = 0; i < 8; i++)
            if (buf[out - 1 - i] != kCanary || buf[out + rowBytes + i] != kCanary)
                return false;
        return true;
    }
    // What a call may change: the position, the bit offset and the reference row.
    std::vector<uint32_t> State() const
    {
        std::vector<uint32_t> s = {position, carry.bitOffset};
        for (uint32_t i = 0; i < carry.capacity; i++) {
            s.push_back(carry.reference[i]);
            if (i > 0 && carry.reference[i] == carry.reference[i - 1] && carry.reference[i] < 0xDEADBEEF)
                break; // two closing entries of width end the list
        }
        return s;
    }
};

// Decodes the case's rows from the first cut bytes of its coding; every call
// that ends short of a row returns 0 and changes nothing. Returns the rows done.
size_t DecodeCut(const StripCase &c, const std::vector<uint8_t> &coded, uint32_t cut, int32_t *last)
{
    Strip s(coded, c.mode, c.width);
    size_t done = 0;
    for (;;) {
        std::vector<uint32_t> before = s.State();
        int32_t result = s.Next(cut - (s.position - kInputAt), c.width);
        EXPECT_TRUE(s.GuardsIntact());
        *last = result;
        if (result != (int32_t)c.width) {
            EXPECT_EQ(s.State(), before) << "row " << done;
            return done;
        }
        EXPECT_LT(done, c.rows.size());
        if (done >= c.rows.size())
            return done;
        EXPECT_EQ(s.OutputRow(), Row(c.width, c.rows[done])) << "row " << done;
        done++;
        if (done == c.rows.size() && c.then == kNoCall)
            return done;
    }
}

// Mode and run codes, T.4 Tables 2 and 4.
const std::string V0 = "1", VR1 = "011", VL1 = "010", VR2 = "000011", VL2 = "000010", VR3 = "0000011",
                  VL3 = "0000010", P = "0001", H = "001", EOL = "000000000001";
const std::string w0 = "00110101", w2 = "0111", w3 = "1000", w4 = "1011", w8 = "10011", w5 = "1100";
const std::string b0 = "0000110111", b1 = "010", b2 = "11", b3 = "10", b4 = "011", b8 = "000101";

TEST(FaxRows, DecodesStripsOfEachCodingAndStopsAtDamage)
{
    const StripCase cases[] = {
        // Group 4: H w2 b3, V0 (b1 = 8); V0 (b1 = 2), V0 (b1 = 5), V0 (b1 = 8);
        // VR1 (b1 = 2), VL1 (b1 = 5), V0; EOFB
        {"group 4 vertical and horizontal", kFaxGroup4, 8,
         H + w2 + b3 + V0 + V0 + V0 + V0 + VR1 + VL1 + V0 + EOL + EOL,
         {{{2, 5}}, {{2, 5}}, {{3, 4}}}, -3},
        // H w4 b4, H w4 b4; P (b1 = 4, b2 = 8), V0 (b1 = 12), V0 (b1 = 16)
        {"group 4 pass mode", kFaxGroup4, 16, H + w4 + b4 + H + w4 + b4 + P + V0 + V0,
         {{{4, 8}, {12, 16}}, {{12, 16}}}, kNoCall},
        // H w8 b8; VL3 (b1 = 8), VL2 (b1 = 16), V0; VR3 (b1 = 5), VR2 (b1 = 14)
        {"group 4 vertical 2 and 3", kFaxGroup4, 16, H + w8 + b8 + VL3 + VL2 + V0 + VR3 + VR2,
         {{{8, 16}}, {{5, 14}}, {{8, 16}}}, kNoCall},
        // H w0 b0 (two changes at 0 that cancel), V0 (b1 = 8): a white row; then VL3 from b1 = 8
        {"group 4 empty horizontal runs", kFaxGroup4, 8, H + w0 + b0 + V0 + VL3 + V0 + V0,
         {{}, {{5, 8}}}, kNoCall},
        // H w2 b3, H w1 b4: changes 2, 5, 6; then V0 (b1 = 2), VL1 (b1 = 5) to 4, VL2
        // (b1 = 6) to 4 again, an empty run, so b1 is 5 once more: V0, V0 (b1 = 6), V0
        {"group 4 b1 left of the last one", kFaxGroup4, 10,
         H + w2 + b3 + H + "000111" + b4 + V0 + VL1 + VL2 + V0 + V0 + V0, {{{2, 5}, {6, 10}}, {{2, 5}, {6, 10}}},
         kNoCall},
        // a row of 12 starting black: H w0 b5, H w5 b2, on to 12 by V0 (b1 = 12)
        {"group 4 row starting black", kFaxGroup4, 12, H + w0 + "0011" + H + w5 + b2, {{{0, 5}, {10, 12}}},
         kNoCall},
        // VR1 from b1 = 8 in a row of 8
        {"group 4 vertical past the end", kFaxGroup4, 8, VR1, {}, -2},
        // H w0 b8; VL1 from b1 = 0, pixel -1
        {"group 4 vertical before the start", kFaxGroup4, 8, H + w0 + b8 + VL1, {{{0, 8}}}, -2},
        // H w8 b1 in a row of 8
        {"group 4 horizontal past the end", kFaxGroup4, 8, H + w8 + b1, {}, -2},
        // the extension code of uncompressed mode
        {"group 4 extension", kFaxGroup4, 8, "0000001111", {}, -1},
        // H w2 b2, then an EOL inside the row
        {"group 4 EOL inside a row", kFaxGroup4, 8, H + w2 + b2 + EOL, {}, -1},
        // Group 3 one-dimensional: EOL w2 b3 w3, EOL w0 b8, then data run out
        {"group 3 1-D with EOLs", kFaxGroup3OneD, 8, EOL + w2 + b3 + w3 + EOL + w0 + b8,
         {{{2, 5}}, {{0, 8}}}, 0},
        // fill so that each EOL ends on a byte: 4 bits, EOL, w8, 7 bits, EOL, w8
        {"group 3 1-D with fill", kFaxGroup3OneD, 8, "0000" + EOL + w8 + "0000000" + EOL + w8, {{}, {}}, 0},
        // rows with no EOL before them
        {"group 3 1-D without EOLs", kFaxGroup3OneD, 8, w2 + b3 + w3 + w8, {{{2, 5}}, {}}, kNoCall},
        // the row, then RTC: six EOLs and no row
        {"group 3 1-D and RTC", kFaxGroup3OneD, 8, EOL + w8 + EOL + EOL + EOL + EOL + EOL + EOL, {{}}, 0},
        // EOL w2, EOL: the row ends short
        {"group 3 1-D EOL inside a row", kFaxGroup3OneD, 8, EOL + w2 + EOL + w8, {}, -1},
        // EOL w4 b5 in a row of 8
        {"group 3 1-D run past the end", kFaxGroup3OneD, 8, EOL + w4 + "0011", {}, -2},
        // EOL+1 w2 b3 w3; EOL+0 V0 V0 V0; EOL+0 VR1 VL1 V0; EOL+1 w8
        {"group 3 2-D", kFaxGroup3TwoD, 8,
         EOL + "1" + w2 + b3 + w3 + EOL + "0" + V0 + V0 + V0 + EOL + "0" + VR1 + VL1 + V0 + EOL + "1" + w8,
         {{{2, 5}}, {{2, 5}}, {{3, 4}}, {}}, 0},
        // fill before each EOL: 3 bits, EOL+1 w8 (5 bits), 6 bits, EOL+0 V0
        {"group 3 2-D with fill", kFaxGroup3TwoD, 8, "000" + EOL + "1" + w8 + "000000" + EOL + "0" + V0, {{}, {}},
         0},
        // a 2-D row must follow an EOL and its tag
        {"group 3 2-D without an EOL", kFaxGroup3TwoD, 8, V0 + V0, {}, -1},
        // EOL+0 V0, then a pass code ending the row at b2 = 8: both white
        {"group 3 2-D pass to the end", kFaxGroup3TwoD, 8, EOL + "0" + V0 + EOL + "0" + P, {{}, {}}, 0},
    };
    for (const StripCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> coded = Bits(c.code);
        int32_t last = 0;
        size_t done = DecodeCut(c, coded, (uint32_t)coded.size(), &last);
        ASSERT_EQ(done, c.rows.size());
        if (c.then != kNoCall) {
            EXPECT_EQ(last, c.then);
        }
        // Cut short, the strip decodes a prefix of its rows and then asks for
        // more, or meets the same damage.
        size_t before = 0;
        for (uint32_t cut = 0; cut < coded.size(); cut++) {
            SCOPED_TRACE(cut);
            size_t got = DecodeCut(c, coded, cut, &last);
            EXPECT_GE(got, before);
            before = got;
            if (got < c.rows.size()) {
                EXPECT_EQ(last, 0);
            } else if (c.then != kNoCall) {
                EXPECT_TRUE(last == 0 || last == c.then) << last;
            }
        }
    }
}

// Rows whose changes fill the lists: one more change than the lists hold is
// refused, never written past them.
TEST(FaxRows, ChangesBeyondTheListsAreRefused)
{
    // H w2 b2, H w2 b2: changes at 2, 4 and 6 in a row of 8
    const std::vector<uint8_t> coded = Bits(H + w2 + b2 + H + w2 + b2);
    for (uint32_t room : {2u, 3u}) {
        Strip s(coded, kFaxGroup4, 8, room + 3);
        EXPECT_EQ(s.Next((uint32_t)coded.size(), 8), room == 3 ? 8 : -2) << room;
        for (size_t i = 2 * (room + 3); i < s.lists.size(); i++)
            EXPECT_EQ(s.lists[i], 0xDEADBEEF);
    }
}

} // namespace
