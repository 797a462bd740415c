// The metafile player: every DIB kind, both row orders, source rectangles,
// stretching and window mapping, and malformed metafiles refused safely.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/preview/wmf_player.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Only the low 16 bits are written, low byte first, so 0x0F43 becomes 43 0F. Signed coordinates
// survive because the callers cast them to uint16_t: -1 is stored as FF FF.
void PutU16(Bytes &b, uint32_t v)
{
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
void PutU32(Bytes &b, uint32_t v)
{
    // The low word goes first, which makes the whole value little-endian: 0x00CC0020 becomes 20 00
    // CC 00.
    PutU16(b, v & 0xFFFF);
    PutU16(b, v >> 16);
}
void Append(Bytes &b, const Bytes &tail) { b.insert(b.end(), tail.begin(), tail.end()); }

// One record: size in words, function, parameters padded to a whole word.
Bytes Record(uint16_t function, Bytes params)
{
    // The size field counts 16-bit words. Without this byte an odd length would be rounded down by
    // the division below and the next record would start one byte off.
    if (params.size() % 2)
        params.push_back(0);
    Bytes r;
    // The 3 is the record's own head: two words for the size and one for the function. WindowOrg
    // has 4 parameter bytes, so it is 3 + 2 = 5 words, 10 bytes.
    PutU32(r, (uint32_t)(3 + params.size() / 2));
    PutU16(r, function);
    Append(r, params);
    return r;
}

// The end record is 3 words with no parameters. Callers place it themselves, which lets the
// malformed cases leave it out or put it first.
Bytes Eof() { return Record(0x0000, {}); }

// A memory metafile from records (META_EOF is not added).
Bytes Metafile(const std::vector<Bytes> &records, uint16_t objects = 0)
{
    // The count starts at 9 because the total includes the 18-byte header. A metafile holding one
    // WindowOrg is therefore 9 + 5 = 14 words.
    uint32_t words = 9, maxRecord = 0;
    for (const Bytes &r : records) {
        words += (uint32_t)r.size() / 2;
        // The header stores the size of the largest single record, not a sum; a record larger than
        // this figure is one of the malformed cases.
        maxRecord = std::max<uint32_t>(maxRecord, (uint32_t)r.size() / 2);
    }
    Bytes m;
    // The fields land at fixed byte offsets which the malformed tests patch: type at 0, header
    // size in words at 2, version at 4, total size at 6, object count at 10, largest record at 12
    // and a zero word at 16.
    PutU16(m, 1);
    PutU16(m, 9);
    PutU16(m, 0x0300);
    PutU32(m, words);
    PutU16(m, objects);
    PutU32(m, maxRecord);
    PutU16(m, 0);
    for (const Bytes &r : records)
        Append(m, r);
    return m;
}

// A DIB of 1..32 bits from top-down pixel values (indices, or the packed value
// of a 16/24/32-bit pixel), laid out bottom-up when bottomUp.
struct DibSpec {
    // The default spec is a plain 24-bit BI_RGB bitmap with neither table nor masks, which is what
    // CodedDib uses.
    uint32_t bits = 24;
    uint32_t compression = 0;
    std::vector<uint32_t> colors; // 0xRRGGBB table entries
    // Written to the header as it stands, not derived from colors. Zero stands for a full table of
    // 2^bits entries, so colors must then hold that many: two for the 1-bit case, 256 for the
    // 8-bit one.
    uint32_t clrUsed = 0;
    std::vector<uint32_t> masks;  // after the header for BI_BITFIELDS
};

// Builds a packed DIB: a 40-byte header, then masks, colour table and rows without gaps. The
// pixels are given top-down in both row orders and must hold width * height values, because they
// are indexed without a check.
Bytes MakeDib(const DibSpec &spec, uint32_t width, uint32_t height, const std::vector<uint32_t> &pixels,
              bool bottomUp)
{
    Bytes d;
    PutU32(d, 40);
    PutU32(d, width);
    // A negative height marks a top-down bitmap. Height 2 is stored as 0xFFFFFFFE, which is -2 in
    // two's complement.
    PutU32(d, bottomUp ? height : (uint32_t)-(int32_t)height);
    PutU16(d, 1);
    PutU16(d, spec.bits);
    PutU32(d, spec.compression);
    PutU32(d, 0xDEADBEEF); // biSizeImage: must not be trusted
    PutU32(d, 0);
    PutU32(d, 0);
    PutU32(d, spec.clrUsed);
    PutU32(d, 0);
    for (uint32_t m : spec.masks)
        PutU32(d, m);
    // Table entries are stored blue, green, red and a zero byte, so 0x102030 becomes 30 20 10 00.
    for (uint32_t c : spec.colors) {
        d.push_back((uint8_t)c);
        d.push_back((uint8_t)(c >> 8));
        d.push_back((uint8_t)(c >> 16));
        d.push_back(0);
    }
    // Rows are rounded up to whole 32-bit units. Three 24-bit pixels need 72 bits: (72 + 31) / 32
    // = 3 units, or 12 bytes, of which the last 3 are padding.
    uint32_t rowBytes = (width * spec.bits + 31) / 32 * 4;
    for (uint32_t i = 0; i < height; ++i) {
        // In a bottom-up bitmap the first stored row is the lowest one of the image: with height
        // 2, i = 0 takes y = 1.
        uint32_t y = bottomUp ? height - 1 - i : i;
        Bytes row(rowBytes, 0xA5); // padding bytes carry junk on purpose
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t v = pixels[y * width + x];
            // Bit offset of the pixel within its row, for packed indices and whole-byte pixels
            // alike.
            uint32_t bit = x * spec.bits;
            switch (spec.bits) {
            case 1:
            case 4:
            case 8: {
                uint8_t &b = row[bit / 8];
                // The leftmost pixel takes the highest bits of the byte. At 4 bits, x = 0 gives
                // shift 4 and x = 1 gives 0; at 1 bit, x = 2 gives shift 5.
                uint32_t shift = 8 - spec.bits - bit % 8;
                uint32_t mask = ((1u << spec.bits) - 1) << shift;
                // Replaces just this pixel's bits and keeps its neighbours. Bits that no pixel
                // covers keep the junk fill, so a player that reads past the width shows wrong
                // colours.
                b = (uint8_t)((b & ~mask) | ((v << shift) & mask));
                break;
            }
            default:
                // Whole-byte pixels are stored low byte first: the 24-bit value 0x123456 becomes
                // 56 34 12, which is blue, green, red.
                for (uint32_t k = 0; k < spec.bits / 8; ++k)
                    row[bit / 8 + k] = (uint8_t)(v >> (8 * k));
            }
        }
        Append(d, row);
    }
    return d;
}

// A META_STRETCHDIB record. Its parameters run in the reverse of the GDI argument order, and 4
// bytes of raster operation, 2 of colour usage and 16 of coordinates put the DIB 22 bytes into
// them; RefusedWithAReason counts on that offset.
Bytes StretchDib(int xDst, int yDst, int wDst, int hDst, int xSrc, int ySrc, int wSrc, int hSrc, const Bytes &dib,
                 uint32_t rop = 0x00CC0020)
{
    Bytes p;
    PutU32(p, rop);
    PutU16(p, 0); // DIB_RGB_COLORS
    for (int v : {hSrc, wSrc, ySrc, xSrc, hDst, wDst, yDst, xDst})
        PutU16(p, (uint16_t)v);
    Append(p, dib);
    return Record(0x0F43, p);
}

// This record has neither a colour usage word nor a source size of its own: w and h serve both
// sides. The DIB follows after 4 + 12 = 16 parameter bytes.
Bytes DibBitBlt(int xDst, int yDst, int w, int h, int xSrc, int ySrc, const Bytes &dib)
{
    Bytes p;
    PutU32(p, 0x00CC0020);
    for (int v : {ySrc, xSrc, h, w, yDst, xDst})
        PutU16(p, (uint16_t)v);
    Append(p, dib);
    return Record(0x0940, p);
}

// Takes the same eight coordinates as StretchDib but has no usage word, so the DIB starts 20 bytes
// into the parameters instead of 22.
Bytes DibStretchBlt(int xDst, int yDst, int wDst, int hDst, int xSrc, int ySrc, int wSrc, int hSrc, const Bytes &dib)
{
    Bytes p;
    PutU32(p, 0x00CC0020);
    for (int v : {hSrc, wSrc, ySrc, xSrc, hDst, wDst, yDst, xDst})
        PutU16(p, (uint16_t)v);
    Append(p, dib);
    return Record(0x0B41, p);
}

// Writes the two values in the order given. Callers must pass them as the record stores them,
// which for the window records is vertical first.
Bytes TwoShorts(uint16_t function, int first, int second)
{
    Bytes p;
    PutU16(p, (uint16_t)first);
    PutU16(p, (uint16_t)second);
    return Record(function, p);
}
Bytes WindowOrg(int x, int y) { return TwoShorts(0x020B, y, x); }
Bytes WindowExt(int cx, int cy) { return TwoShorts(0x020C, cy, cx); }
Bytes OneShort(uint16_t function, int v)
{
    Bytes p;
    PutU16(p, (uint16_t)v);
    return Record(function, p);
}
// Version and entry count come first, then 4 bytes per entry. After the 6-byte record head the
// count lies at byte 8 of the record, where a malformed case overwrites it.
Bytes CreatePalette(uint16_t entries)
{
    Bytes p;
    PutU16(p, 0x0300);
    PutU16(p, entries);
    for (uint16_t i = 0; i < entries; ++i)
        PutU32(p, 0x00102030u * i);
    return Record(0x00F7, p);
}

// Pads to six digits so that a mismatch prints as readable RRGGBB text instead of a decimal
// number.
std::string Hex(uint32_t v)
{
    char t[16];
    snprintf(t, sizeof t, "%06X", v);
    return t;
}

// ---- every DIB kind, both row orders ----

struct DibCase {
    // One bitmap kind: pixels holds the raw stored values, expected the colours they must turn
    // into once table, masks and channel widening have been applied.
    const char *name;
    DibSpec spec;
    std::vector<uint32_t> pixels;   // 3 x 2, top-down
    std::vector<uint32_t> expected; // 0xRRGGBB, top-down
};

// Draws each bitmap 1:1, so a wrong pixel points to decoding and not to scaling. The odd width of
// 3 leaves padding in the 1-, 4-, 8-, 16- and 24-bit rows.
TEST(WmfPlayerDib, EveryKindInBothRowOrders)
{
    const uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kBlack = 0, kWhite = 0xFFFFFF;
    // The 32-bit cases carry a nonzero top byte that must not reach the colour: 0xFF123456 draws
    // as 0x123456. In the 5-5-5 case the channels 16, 8 and 1 widen to 132, 66 and 8, hence
    // 0x844208.
    const DibCase cases[] = {
        {"1-bit", {1, 0, {0x102030, 0xF0E0D0}, 0, {}}, {1, 0, 1, 0, 0, 1}, {0xF0E0D0, 0x102030, 0xF0E0D0, 0x102030, 0x102030, 0xF0E0D0}},
        // biClrUsed 3: index 3 is beyond the table and draws black.
        {"4-bit, short table", {4, 0, {kRed, kGreen, kBlue}, 3, {}}, {0, 1, 2, 3, 2, 1}, {kRed, kGreen, kBlue, kBlack, kBlue, kGreen}},
        {"8-bit, full table", {8, 0, [] { std::vector<uint32_t> t(256); for (uint32_t i = 0; i < 256; ++i) t[i] = i * 0x010101u; return t; }(), 0, {}},
         {0, 7, 255, 128, 1, 200}, {0, 0x070707, kWhite, 0x808080, 0x010101, 0xC8C8C8}},
        {"24-bit", {24, 0, {}, 0, {}}, {0x123456, 0xFF0000, 0x00FF00, 0x0000FF, 0xABCDEF, 0}, {0x123456, kRed, kGreen, kBlue, 0xABCDEF, 0}},
        {"32-bit BI_RGB", {32, 0, {}, 0, {}}, {0xFF123456, 0x00FF0000, 0x0000FF00, 0x000000FF, 0x77ABCDEF, 0}, {0x123456, kRed, kGreen, kBlue, 0xABCDEF, 0}},
        // Masks that put red in the lowest byte, as some writers do.
        {"32-bit BI_BITFIELDS", {32, 3, {}, 0, {0x000000FF, 0x0000FF00, 0x00FF0000}}, {0x563412, 0x0000FF, 0x00FF00, 0xFF0000, 0xEFCDAB, 0},
         {0x123456, kRed, kGreen, kBlue, 0xABCDEF, 0}},
        // 5-6-5: channels widen by repeating their top bits (16 -> 132, 32 -> 130, 8 -> 66).
        {"16-bit 565", {16, 3, {}, 0, {0xF800, 0x07E0, 0x001F}}, {0xF800, 0x07E0, 0x001F, 0xFFFF, (16u << 11) | (32u << 5) | 8u, 0},
         {kRed, kGreen, kBlue, kWhite, 0x848242, 0}},
        // BI_RGB at 16 bits is 5-5-5.
        {"16-bit 555", {16, 0, {}, 0, {}}, {0x7C00, 0x03E0, 0x001F, 0x7FFF, (16u << 10) | (8u << 5) | 1u, 0},
         {kRed, kGreen, kBlue, kWhite, 0x844208, 0}},
    };
    for (const DibCase &c : cases) {
        for (bool bottomUp : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (bottomUp ? ", bottom-up" : ", top-down"));
            // Both row orders get the same top-down pixels and expect the same picture; only the
            // stored layout differs.
            Bytes wmf = Metafile({StretchDib(0, 0, 3, 2, 0, 0, 3, 2, MakeDib(c.spec, 3, 2, c.pixels, bottomUp)), Eof()});
            Raster r;
            std::string error;
            ASSERT_TRUE(PlayMetafile(wmf.data(), wmf.size(), 3, 2, &r, &error)) << error;
            for (uint32_t i = 0; i < 6; ++i)
                EXPECT_EQ(Hex(r.At(i % 3, i / 3)), Hex(c.expected[i])) << "pixel " << i % 3 << "," << i / 3;
        }
    }
}

// ---- placement: source rectangles, stretching, clipping, window mapping ----

// A 24-bit DIB whose pixel colour tells its own column and row.
uint32_t Coded(int x, int y) { return ((uint32_t)(x * 16 + 1) << 16) | ((uint32_t)(y * 16 + 1) << 8) | 0x40; }
Bytes CodedDib(uint32_t w, uint32_t h, bool bottomUp)
{
    std::vector<uint32_t> px(w * h);
    // Pixel (2, 1) becomes 0x211140, so a drawn colour names its source position. The constant
    // blue of 0x40 keeps every code distinct from the white of untouched raster.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            px[y * w + x] = Coded((int)x, (int)y);
    return MakeDib(DibSpec{}, w, h, px, bottomUp);
}

// Columns and rows are listed apart because the mapping works on each axis by itself. A raster
// pixel is expected to show the source at its column's and its row's entry, and a -1 in either
// leaves it white.
struct PlacementCase {
    const char *name;
    std::vector<Bytes> records; // before EOF
    uint32_t width, height;     // raster
    std::vector<int> columns;   // source column per raster column, -1 = untouched
    std::vector<int> rows;      // top-down source row per raster row, -1 = untouched
};

TEST(WmfPlayerPlacement, SourceRectanglesStretchingAndMapping)
{
    // Bottom-up rows convert as height - ySrc - hSrc: with 4 rows, ySrc 1 and hSrc 2 the top-down
    // rows start at 4 - 1 - 2 = 1. In the clipped case the destination starts at (-1, -2), so
    // raster pixel (0, 0) shows source (1, 2). With window origin (5, 5), destination (6, 5) lands
    // on raster (1, 0).
    const PlacementCase cases[] = {
        {"1:1 at an offset", {StretchDib(1, 1, 2, 2, 0, 0, 2, 2, CodedDib(2, 2, true))}, 4, 4, {-1, 0, 1, -1}, {-1, 0, 1, -1}},
        // GDI counts ySrc from the bottom of a bottom-up DIB.
        {"bottom-up source rectangle", {StretchDib(0, 0, 2, 1, 1, 0, 2, 1, CodedDib(4, 4, true))}, 2, 1, {1, 2}, {3}},
        {"top-down source rectangle", {StretchDib(0, 0, 2, 1, 1, 0, 2, 1, CodedDib(4, 4, false))}, 2, 1, {1, 2}, {0}},
        {"bottom-up, ySrc 1", {StretchDib(0, 0, 2, 2, 2, 1, 2, 2, CodedDib(4, 4, true))}, 2, 2, {2, 3}, {1, 2}},
        // Reducing keeps the last pixel of a column group and the first row of a row group.
        {"reduce 10 to 3", {StretchDib(0, 0, 3, 3, 0, 0, 10, 10, CodedDib(10, 10, false))}, 3, 3, {2, 6, 9}, {0, 3, 7}},
        {"enlarge 3 to 7", {StretchDib(0, 0, 7, 7, 0, 0, 3, 3, CodedDib(3, 3, true))}, 7, 7, {0, 0, 1, 1, 1, 2, 2}, {0, 0, 1, 1, 1, 2, 2}},
        {"clipped at every edge", {StretchDib(-1, -2, 4, 5, 0, 0, 4, 5, CodedDib(4, 5, true))}, 2, 2, {1, 2}, {2, 3}},
        {"source beyond the bitmap draws nothing", {StretchDib(0, 0, 3, 1, 1, 0, 3, 1, CodedDib(3, 1, true))}, 3, 1, {1, 2, -1}, {0}},
        // A 20 x 20 window onto a 10 x 10 raster halves everything.
        // A negative destination size mirrors, as GDI's stretching does.
        {"mirrored destination", {StretchDib(3, 0, -3, 1, 0, 0, 3, 1, CodedDib(3, 1, true))}, 3, 1, {2, 1, 0}, {0}},
        {"window extent", {WindowOrg(0, 0), WindowExt(20, 20), StretchDib(0, 0, 20, 20, 0, 0, 4, 4, CodedDib(4, 4, true))}, 10, 10,
         {0, 0, 0, 1, 1, 2, 2, 2, 3, 3}, {0, 0, 0, 1, 1, 2, 2, 2, 3, 3}},
        {"window origin", {WindowOrg(5, 5), WindowExt(2, 2), StretchDib(6, 5, 1, 1, 0, 0, 1, 1, CodedDib(1, 1, true))}, 2, 2, {-1, 0}, {0, -1}},
        {"origin without extent", {WindowOrg(-1, 0), StretchDib(0, 0, 1, 1, 0, 0, 1, 1, CodedDib(1, 1, true))}, 2, 1, {-1, 0}, {0}},
        // DIBBITBLT copies as many pixels as it draws; the whole bitmap is stored.
        {"DIBBITBLT part of a bitmap", {DibBitBlt(0, 0, 2, 2, 2, 0, CodedDib(4, 4, true))}, 3, 3, {2, 3, -1}, {2, 3, -1}},
        {"DIBSTRETCHBLT", {DibStretchBlt(0, 0, 2, 2, 0, 0, 4, 4, CodedDib(4, 4, false))}, 2, 2, {1, 3}, {0, 2}},
    };
    for (const PlacementCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> records = c.records;
        // The cases leave the end record out, and a metafile without one is refused.
        records.push_back(Eof());
        Bytes wmf = Metafile(records);
        Raster r;
        std::string error;
        ASSERT_TRUE(PlayMetafile(wmf.data(), wmf.size(), c.width, c.height, &r, &error)) << error;
        // Three bytes per pixel; checked first so that the reads below stay inside the raster.
        ASSERT_EQ(r.rgb.size(), (size_t)c.width * c.height * 3);
        for (uint32_t y = 0; y < c.height; ++y) {
            for (uint32_t x = 0; x < c.width; ++x) {
                uint32_t want = (c.columns[x] < 0 || c.rows[y] < 0) ? 0xFFFFFF : Coded(c.columns[x], c.rows[y]);
                EXPECT_EQ(Hex(r.At(x, y)), Hex(want)) << "pixel " << x << "," << y;
            }
        }
    }
}

TEST(WmfPlayerRecords, FilterSequenceWithPalettesPlays)
{
    // What an import on a palette device records: stretch mode (Wine's 4-word
    // and Windows' 5-word forms), palette in, band, default palette in.
    Bytes mode5 = Record(0x0107, {3, 0, 0, 0});
    // The indices are swapped against the table on purpose: index 1 is green and comes first, so a
    // player that ignored the indices would fail.
    std::vector<uint32_t> px = {1, 0};
    // The first palette takes object slot 0 and the second slot 1. Slot 0 is deleted only after
    // slot 1 has been selected, and the header declares both objects.
    Bytes wmf = Metafile({WindowOrg(0, 0), WindowExt(2, 1), OneShort(0x0107, 3), mode5, CreatePalette(2),
                          OneShort(0x0234, 0), Record(0x0035, {}),
                          StretchDib(0, 0, 2, 1, 0, 0, 2, 1, MakeDib({8, 0, {0x000000, 0x00FF00}, 2, {}}, 2, 1, px, true)),
                          CreatePalette(20), OneShort(0x0234, 1), OneShort(0x01F0, 0), Eof()},
                         2);
    Raster r;
    std::string error;
    ASSERT_TRUE(PlayMetafile(wmf.data(), wmf.size(), 2, 1, &r, &error)) << error;
    // Green comes from the bitmap's own colour table. Entry 1 of the selected palette is
    // 0x00102030, so the palette must not affect these pixels.
    EXPECT_EQ(r.At(0, 0), 0x00FF00u);
    EXPECT_EQ(r.At(1, 0), 0x000000u);

    MetafileHeader h;
    std::vector<MetafileRecord> recs;
    ASSERT_TRUE(ParseMetafile(wmf.data(), wmf.size(), &h, &recs, &error)) << error;
    EXPECT_EQ(h.type, 1);
    EXPECT_EQ(h.sizeWords * 2, wmf.size());
    EXPECT_EQ(h.numberOfObjects, 2);
    // The end record counts as one of the twelve. Index 3 below is the stretch mode record with 4
    // parameter bytes, 3 + 2 = 5 words long.
    ASSERT_EQ(recs.size(), 12u);
    EXPECT_EQ(recs[3].function, 0x0107);
    EXPECT_EQ(recs[3].sizeWords, 5u);
    EXPECT_EQ(recs.back().function, 0x0000);
}

// ---- malformed metafiles ----

Bytes WithU32(Bytes b, size_t at, uint32_t v)
{
    // The buffer is a copy, so the caller's metafile stays intact for the next case. There is no
    // bounds check: at + 4 must not exceed the size.
    for (int i = 0; i < 4; ++i)
        b[at + i] = (uint8_t)(v >> (8 * i));
    return b;
}
Bytes WithU16(Bytes b, size_t at, uint16_t v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
    return b;
}

// Nearly every case is a well-formed metafile with one thing wrong, so that the error text can be
// tied to that one check.
TEST(WmfPlayerMalformed, RefusedWithAReason)
{
    const Bytes dib = CodedDib(2, 2, true);
    const Bytes good = Metafile({StretchDib(0, 0, 2, 2, 0, 0, 2, 2, dib), Eof()});
    // The first record follows the 18-byte header. Adding 6 bytes of record head and 22 of
    // parameters puts its DIB at 46; the usage word, 4 bytes into the parameters, is at 28.
    const size_t rec = 18;                  // first record
    const size_t dibAt = rec + 6 + 22;      // its DIB
    Bytes ellipse;
    for (int v : {1, 1, 0, 0})
        PutU16(ellipse, (uint16_t)v);
    Bytes dibTruncated = dib;
    // Rows here are 8 bytes, 6 of pixels and 2 of padding, so the cut removes just the last row's
    // padding and must still be refused. Cutting one byte would not do, since Record pads an odd
    // length back.
    dibTruncated.resize(dib.size() - 2);
    Bytes eofFirst = Metafile({Eof(), WindowOrg(0, 0)});
    Bytes noEof = Metafile({WindowOrg(0, 0)});
    // reason is a piece of the expected error text. The patches inside the DIB hit width at 4,
    // height at 8, bit count at 14, compression at 16 and colours used at 32. The masks case keeps
    // 44 bytes, which is the header and room for one mask out of three.
    struct Case {
        const char *name;
        Bytes wmf;
        const char *reason;
    } cases[] = {
        {"shorter than the header", Bytes(good.begin(), good.begin() + 10), "18-byte"},
        {"metafile type 3", WithU16(good, 0, 3), "type 3"},
        {"header size 8", WithU16(good, 2, 8), "header size"},
        {"Size beyond the data", WithU32(good, 6, (uint32_t)good.size()), "words"},
        {"record size 0", WithU32(good, rec, 0), "size 0"},
        {"record size 2", WithU32(good, rec, 2), "size 2"},
        {"record past the end", WithU32(good, rec, 0x7FFFFFFF), "past the end"},
        {"record above MaxRecord", WithU32(good, 12, 3), "MaxRecord"},
        {"no META_EOF", noEof, "without META_EOF"},
        {"META_EOF not last", eofFirst, "not the last"},
        {"unknown record", Metafile({Record(0x0418, ellipse), Eof()}), "META_ELLIPSE (0x0418)"},
        {"unnamed record", Metafile({Record(0x7777, {}), Eof()}), "0x7777"},
        {"truncated DIB bits", Metafile({StretchDib(0, 0, 2, 2, 0, 0, 2, 2, dibTruncated), Eof()}), "run past"},
        {"DIB header cut", Metafile({StretchDib(0, 0, 2, 2, 0, 0, 2, 2, Bytes(dib.begin(), dib.begin() + 30)), Eof()}), "40-byte"},
        {"huge biClrUsed", Metafile({StretchDib(0, 0, 2, 2, 0, 0, 2, 2, WithU32(dib, 32, 0xFFFFFFFF)), Eof()}), "colour table"},
        {"huge biWidth", Metafile({StretchDib(0, 0, 2, 2, 0, 0, 2, 2, WithU32(dib, 4, 0x7FFFFFFF)), Eof()}), "run past"},
        {"biHeight INT_MIN", Metafile({StretchDib(0, 0, 2, 2, 0, 0, 2, 2, WithU32(dib, 8, 0x80000000)), Eof()}), "run past"},
        {"zero width", Metafile({StretchDib(0, 0, 2, 2, 0, 0, 2, 2, WithU32(dib, 4, 0)), Eof()}), "no pixels"},
        {"biBitCount 2", Metafile({StretchDib(0, 0, 2, 2, 0, 0, 2, 2, WithU16(dib, 14, 2)), Eof()}), "2 bits"},
        {"RLE compression", Metafile({StretchDib(0, 0, 2, 2, 0, 0, 2, 2, WithU32(dib, 16, 1)), Eof()}), "compression 1"},
        {"BITFIELDS without masks", Metafile({StretchDib(0, 0, 1, 1, 0, 0, 1, 1, Bytes(WithU32(WithU16(Bytes(dib.begin(), dib.begin() + 44), 14, 32), 16, 3))), Eof()}), "masks"},
        {"raster operation not SRCCOPY", Metafile({StretchDib(0, 0, 2, 2, 0, 0, 2, 2, dib, 0x00EE0086), Eof()}), "0x00EE0086"},
        {"DIB_PAL_COLORS", WithU16(good, dibAt - 22 + 4, 1), "DIB_PAL_COLORS"},
        {"negative source size", Metafile({StretchDib(0, 0, 2, 2, 0, 0, -2, 2, dib), Eof()}), "negative"},
        {"DIBBITBLT without a bitmap", Metafile({Record(0x0940, Bytes(18, 0)), Eof()}), "META_DIBBITBLT"},
        {"zero window extent", Metafile({WindowExt(0, 5), Eof()}), "empty extent"},
        {"stretch mode size 6", Metafile({Record(0x0107, {3, 0, 0, 0, 0, 0}), Eof()}), "size 6"},
        {"palette with too few entries", Metafile({WithU16(CreatePalette(2), 8, 3), Eof()}, 1), "entries"},
        {"object table full", Metafile({CreatePalette(1), CreatePalette(1), Eof()}, 1), "full"},
        {"select of an empty slot", Metafile({CreatePalette(1), OneShort(0x0234, 1), Eof()}, 2), "does not exist"},
        {"delete twice", Metafile({CreatePalette(1), OneShort(0x01F0, 0), OneShort(0x01F0, 0), Eof()}, 1), "does not exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Raster r;
        std::string error;
        EXPECT_FALSE(PlayMetafile(c.wmf.data(), c.wmf.size(), 4, 4, &r, &error));
        // Matching the text shows that the intended check refused the input, and not some earlier
        // one that happened to fail too.
        EXPECT_NE(error.find(c.reason), std::string::npos) << "error: " << error;
    }
}

TEST(WmfPlayerMalformed, EveryTruncationIsRefused)
{
    std::vector<uint32_t> px = {1, 0, 1, 0};
    // Mixes palette objects, a 1-bit bitmap with a table and a 24-bit one in another record type,
    // so that the cuts fall inside many kinds of data.
    Bytes wmf = Metafile({WindowOrg(0, 0), WindowExt(2, 2), CreatePalette(2), OneShort(0x0234, 0),
                          StretchDib(0, 0, 2, 2, 0, 0, 2, 2, MakeDib({1, 0, {0, 0xFFFFFF}, 0, {}}, 2, 2, px, true)),
                          DibBitBlt(0, 0, 2, 2, 0, 0, CodedDib(2, 2, false)), Eof()},
                         1);
    Raster r;
    std::string error;
    // The whole metafile must play first; otherwise the refusals below would prove nothing about
    // the cuts.
    ASSERT_TRUE(PlayMetafile(wmf.data(), wmf.size(), 2, 2, &r, &error)) << error;
    for (size_t n = 0; n < wmf.size(); ++n) {
        // Copied so that AddressSanitizer sees the exact end of the input; the
        // second form also makes the header's Size agree with the cut, so the
        // record and DIB checks are the ones that must refuse it.
        Bytes cut(wmf.begin(), wmf.begin() + n);
        EXPECT_FALSE(PlayMetafile(cut.data(), cut.size(), 2, 2, &r, &error)) << n << " bytes";
        // Below 18 bytes the header is incomplete, and under 10 the Size field at bytes 6 to 9
        // could not be patched at all.
        if (n >= 18) {
            // Size counts words, so an odd cut rounds down: 19 bytes give 9. When the cut falls
            // exactly between two records, what is left is whole records without an end record,
            // which must be refused as well.
            Bytes resized = WithU32(cut, 6, (uint32_t)(n / 2));
            EXPECT_FALSE(PlayMetafile(resized.data(), resized.size(), 2, 2, &r, &error)) << n << " bytes, Size cut";
        }
    }
}

} // namespace
