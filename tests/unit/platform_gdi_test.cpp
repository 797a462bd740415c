// The portable GDI: the WMF records of the metafile recorder, the pixel rules
// of StretchDIBits into memory bitmaps, the DIB that META_DIBBITBLT stores,
// object semantics, failure injection and live counts.
#include <string.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/portable/gdi_internal.h"
#include "platform/portable/testing.h"

namespace {

// ---- helpers ----

uint16_t U16(const std::vector<uint8_t> &b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }
// Joins two little-endian words, the low one first. The checked at() throws on an offset past the
// end, so a record that is too short fails the test instead of reading stray memory.
uint32_t U32(const std::vector<uint8_t> &b, size_t at) { return U16(b, at) | uint32_t(U16(b, at + 2)) << 16; }
// Reads the same two bytes as a signed value: 0xFFF9 becomes -7, the way negative coordinates are
// stored in a record.
int16_t I16(const std::vector<uint8_t> &b, size_t at) { return int16_t(U16(b, at)); }

// One metafile record. words is the size as stored and includes the 6 bytes of size and function,
// so params holds words * 2 - 6 bytes.
struct Record {
    uint16_t function;
    uint32_t words;
    std::vector<uint8_t> params;
};

// Ends the recording and returns its bytes. The first size query passes no buffer, the second call
// copies, and the metafile is deleted here so that the fixture's live counts balance. The recorder
// handle is dead afterwards. Failures use EXPECT because the ASSERT macros cannot return from a
// function that has a value.
std::vector<uint8_t> CloseAndTakeBytes(HDC recorder)
{
    HMETAFILE hmf = CloseMetaFile(recorder);
    EXPECT_NE(hmf, nullptr);
    if (hmf == nullptr) return {};
    std::vector<uint8_t> bytes(GetMetaFileBitsEx(hmf, 0, nullptr));
    EXPECT_EQ(GetMetaFileBitsEx(hmf, UINT(bytes.size()), bytes.data()), bytes.size());
    EXPECT_TRUE(DeleteMetaFile(hmf));
    return bytes;
}

// The records after the header, META_EOF excluded; checks the header's Size
// and MaxRecord against what it finds.
std::vector<Record> ParseRecords(const std::vector<uint8_t> &bytes)
{
    std::vector<Record> records;
    EXPECT_GE(bytes.size(), 24u);
    // An 18-byte header and a 6-byte end record are the least a metafile can hold. Returning here
    // keeps the reads below from throwing.
    if (bytes.size() < 24) return records;
    // The header stores the file's size in 16-bit words, hence the doubling.
    EXPECT_EQ(U32(bytes, 6) * 2, bytes.size());
    uint32_t maxWords = 0;
    size_t at = 18;
    while (at + 6 <= bytes.size()) {
        uint32_t words = U32(bytes, at);
        EXPECT_GE(words, 3u);
        EXPECT_LE(at + size_t(words) * 2, bytes.size());
        // A size below 3 words cannot cover the record's own size and function fields, and a size
        // of 0 would keep this loop at the same offset for ever.
        if (words < 3 || at + size_t(words) * 2 > bytes.size()) break;
        // Taken before the test for the end record, so the end record's 3 words count too: a
        // recording without other records has a maximum of 3.
        maxWords = std::max(maxWords, words);
        uint16_t function = U16(bytes, at + 4);
        // Function 0 ends the list. It must be the bare 3 words and finish exactly at the end of
        // the bytes, or data after it would go unnoticed.
        if (function == 0) {
            EXPECT_EQ(words, 3u);
            EXPECT_EQ(at + 6, bytes.size()) << "META_EOF is the last record";
            break;
        }
        records.push_back({function, words,
                           std::vector<uint8_t>(bytes.begin() + long(at) + 6, bytes.begin() + long(at + words * 2))});
        at += size_t(words) * 2;
    }
    EXPECT_EQ(U32(bytes, 12), maxWords);
    return records;
}

// A DIB built in a test: header, colour table, bits.
struct TestDib {
    int width = 0;
    // Keeps the sign of the header field: positive is bottom-up, negative is top-down, and 0 is an
    // empty DIB without rows.
    int biHeight = 0;
    int bitCount = 0;
    // Bytes from one row to the next, padding to a multiple of 4 included.
    size_t rowBytes = 0;
    // The 40-byte header with the colour table directly behind it, in one block, as the GDI calls
    // expect from a BITMAPINFO pointer.
    std::vector<uint8_t> info;
    std::vector<uint8_t> bits;

    // Points into info, so the pointer is good only until that vector is reassigned or the TestDib
    // goes away.
    const BITMAPINFO *bmi() const { return reinterpret_cast<const BITMAPINFO *>(info.data()); }
    BITMAPINFOHEADER &header() { return *reinterpret_cast<BITMAPINFOHEADER *>(info.data()); }
    int rows() const { return biHeight < 0 ? -biHeight : biHeight; }
    // v is an index for 1, 4, 8 bits, else 0xRRGGBB; y counts from the top.
    void Set(int x, int y, uint32_t v)
    {
        // Turns a row counted from the top into its place in memory. With 3 bottom-up rows, y = 0
        // is stored row 2; in a top-down DIB it is stored row 0.
        uint8_t *row = bits.data() + size_t(biHeight > 0 ? rows() - 1 - y : y) * rowBytes;
        switch (bitCount) {
        // The leftmost pixel is the byte's highest bit. For x = 10 that is byte 1, mask 0x20 and a
        // shift of 5; the other seven pixels of the byte keep their values.
        case 1: row[x / 8] = uint8_t((row[x / 8] & ~(0x80 >> (x % 8))) | ((v & 1) << (7 - x % 8))); break;
        // An even x takes the high half of the byte and an odd x the low half; the mask preserves
        // the neighbour.
        case 4: row[x / 2] = uint8_t((row[x / 2] & (x % 2 ? 0xF0 : 0x0F)) | ((v & 0xF) << (x % 2 ? 0 : 4))); break;
        case 8: row[x] = uint8_t(v); break;
        default:
            // Colours of 24-bit pixels are stored blue, green, red, so the lowest byte of 0xRRGGBB
            // goes first.
            row[3 * x] = uint8_t(v);
            row[3 * x + 1] = uint8_t(v >> 8);
            row[3 * x + 2] = uint8_t(v >> 16);
        }
    }
};

// An RGBQUAD starts with blue: 0x102030 becomes the bytes 0x30, 0x20, 0x10, 0. Palette entries
// have the opposite order, see MakePalette.
RGBQUAD Quad(uint32_t rgb) { return {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0}; }

// Builds a DIB with all bits zero; the tests fill it through Set or by writing bits directly.
// clrUsed goes into the header unchanged and is not derived from the table, so a test can declare
// fewer colours than it supplies, or 0 for the full count.
TestDib MakeDib(int bitCount, int width, int biHeight, const std::vector<uint32_t> &table = {}, uint32_t clrUsed = 0)
{
    TestDib dib;
    dib.width = width;
    dib.biHeight = biHeight;
    dib.bitCount = bitCount;
    // Rounds the row up to whole 32-bit units. 33 pixels of 1 bit give (33 + 31) / 32 * 4 = 8
    // bytes; 5 pixels of 24 bits give (120 + 31) / 32 * 4 = 16.
    dib.rowBytes = (size_t(width) * unsigned(bitCount) + 31) / 32 * 4;
    // Room for a full table, so that a DIB with biClrUsed 0 is complete.
    size_t entries = bitCount <= 8 ? size_t(1) << bitCount : 1;
    // Entries beyond the supplied table stay zero, which makes them black.
    dib.info.assign(sizeof(BITMAPINFOHEADER) + 4 * std::max(table.size(), entries), 0);
    BITMAPINFOHEADER &h = dib.header();
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = biHeight;
    h.biPlanes = 1;
    h.biBitCount = WORD(bitCount);
    h.biCompression = BI_RGB;
    h.biClrUsed = clrUsed;
    for (size_t i = 0; i < table.size(); i++) {
        RGBQUAD q = Quad(table[i]);
        memcpy(dib.info.data() + 40 + 4 * i, &q, 4);
    }
    // A biHeight of 0 leaves this empty, which the empty-band case relies on.
    dib.bits.assign(dib.rowBytes * size_t(dib.rows()), 0);
    return dib;
}

// Makes n greys from black to white in even steps; for n = 16, entry 1 is 255 / 15 = 17, that is
// 0x111111. n must be at least 2, since the step divides by n - 1.
std::vector<uint32_t> GreyRamp(int n)
{
    std::vector<uint32_t> t;
    for (int i = 0; i < n; i++) {
        uint32_t v = uint32_t(255 * i / (n - 1));
        t.push_back(v << 16 | v << 8 | v);
    }
    return t;
}

// The stored value of a bitmap pixel (an index, a 5-6-5 word or 0xRRGGBB).
uint32_t PixelAt(HBITMAP hbm, int x, int y)
{
    std::shared_ptr<gdi::Bitmap> b = gdi::FindAs<gdi::Bitmap>(hbm, gdi::Kind::kBitmap);
    // No stored pixel can equal this value, because the results below fit in 24 bits. A bad handle
    // therefore shows up as a mismatch.
    if (!b) return 0xDEADBEEF;
    // Bitmap rows are kept from the top down, so y needs no flip here, unlike in a bottom-up
    // TestDib.
    const uint8_t *row = b->pixels.data() + size_t(y) * b->stride;
    switch (b->bitCount) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
    case 8: return row[x];
    case 16: return uint32_t(row[2 * x] | row[2 * x + 1] << 8);
    case 24: return uint32_t(row[3 * x + 2] << 16 | row[3 * x + 1] << 8 | row[3 * x]);
    default: return uint32_t(row[4 * x + 2] << 16 | row[4 * x + 1] << 8 | row[4 * x]);
    }
}

// Makes a device of 96 by 96 dots per inch, one plane and the given depth. The caller owns the DC
// and must delete it, or the fixture's reference count will not balance.
HDC Reference(int bits)
{
    ReferenceDeviceSettings settings = {96, 96, 1, bits};
    HDC ref = CreateReferenceDC(&settings);
    EXPECT_NE(ref, nullptr);
    return ref;
}

// A memory DC holding a new bitmap; Release deletes both.
struct MemoryTarget {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    // The bitmap the DC held when it was made. It has to go back before the new one can be
    // deleted.
    HGDIOBJ previous = nullptr;
    void Release()
    {
        // The order matters: DeleteObject refuses a bitmap that is still selected, so the old one
        // is selected back first. The DC goes last, since the first step still uses it.
        SelectObject(dc, previous);
        EXPECT_TRUE(DeleteObject(bitmap));
        EXPECT_TRUE(DeleteDC(dc));
    }
};

// A target of 1 bit per pixel on a screen-compatible DC. Its stretch mode is left at the default,
// BLACKONWHITE, which several tests below depend on.
MemoryTarget MonoTarget(int w, int h)
{
    MemoryTarget t;
    t.dc = CreateCompatibleDC(nullptr);
    t.bitmap = CreateBitmap(w, h, 1, 1, nullptr);
    t.previous = SelectObject(t.dc, t.bitmap);
    EXPECT_NE(t.previous, nullptr);
    return t;
}

MemoryTarget CompatibleTarget(HDC ref, int w, int h)
{
    MemoryTarget t;
    t.dc = CreateCompatibleDC(ref);
    // The bitmap takes its depth from ref and not from the new memory DC. On Windows a new memory
    // DC holds a monochrome bitmap, and a bitmap made compatible with it would be monochrome too.
    t.bitmap = CreateCompatibleBitmap(ref, w, h);
    t.previous = SelectObject(t.dc, t.bitmap);
    EXPECT_NE(t.previous, nullptr);
    return t;
}

// Creates a palette from 0xRRGGBB values. The caller deletes it; a test that injects a failure
// gets null back.
HPALETTE MakePalette(const std::vector<uint32_t> &rgbs)
{
    // The entries begin at byte 4, behind the version and the count. A LOGPALETTE already contains
    // room for one entry, so 8 + 4n bytes leave 4 to spare and cover an empty list as well.
    std::vector<uint8_t> block(8 + 4 * rgbs.size());
    LOGPALETTE *lp = reinterpret_cast<LOGPALETTE *>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = WORD(rgbs.size());
    for (size_t i = 0; i < rgbs.size(); i++) {
        // Red comes first here, the reverse of the RGBQUAD order in a DIB's colour table.
        PALETTEENTRY e = {uint8_t(rgbs[i] >> 16), uint8_t(rgbs[i] >> 8), uint8_t(rgbs[i]), 0};
        memcpy(block.data() + 4 + 4 * i, &e, 4);
    }
    return CreatePalette(lp);
}

// Every test leaves the GDI as it found it.
class GdiLeakCheck : public ::testing::Test {
  protected:
    // Clears pending failures first, then notes how many objects are alive. TearDown compares with
    // these numbers and not with zero, so objects that existed before the test are not blamed on
    // it.
    void SetUp() override
    {
        ClearGdiFailureInjection();
        objects_ = LiveGdiObjects();
        metafiles_ = LiveMetafiles();
        references_ = LiveReferenceDCs();
    }
    void TearDown() override
    {
        // A failure armed but not used by this test would otherwise hit a creation in the next
        // one.
        ClearGdiFailureInjection();
        EXPECT_EQ(LiveGdiObjects(), objects_);
        EXPECT_EQ(LiveMetafiles(), metafiles_);
        EXPECT_EQ(LiveReferenceDCs(), references_);
    }
    int64_t objects_ = 0, metafiles_ = 0, references_ = 0;
};

// These three add nothing to the leak check. They give the tests separate group names for
// recording, stretching and object rules.
class PlatformGdiRecorder : public GdiLeakCheck {};
class PlatformGdiStretch : public GdiLeakCheck {};
class PlatformGdiObjects : public GdiLeakCheck {};

// ---- the recorder ----

TEST_F(PlatformGdiRecorder, HeaderAndStateRecordsInCallOrder)
{
    HDC mf = CreateMetaFileA(nullptr);
    ASSERT_NE(mf, nullptr);
    EXPECT_TRUE(SetWindowOrgEx(mf, 5, -7, nullptr));
    EXPECT_TRUE(SetWindowExtEx(mf, 300, 200, nullptr));
    EXPECT_NE(SetStretchBltMode(mf, COLORONCOLOR), 0);
    EXPECT_EQ(RealizePalette(mf), 1u);
    std::vector<uint8_t> bytes = CloseAndTakeBytes(mf);
    // Closing turned the recorder into a metafile, so the old handle must be refused and there is
    // nothing more to delete.
    EXPECT_EQ(DeleteDC(mf), FALSE) << "the recorder DC is gone once closed";

    // The header takes 18 bytes, origin and extent 10 each, the stretch mode 8, the palette
    // realization 6 and the end record 6, together 58.
    ASSERT_EQ(bytes.size(), 18u + 10 + 10 + 8 + 6 + 6);
    EXPECT_EQ(U16(bytes, 0), 1);      // memory metafile
    EXPECT_EQ(U16(bytes, 2), 9);      // header words
    EXPECT_EQ(U16(bytes, 4), 0x0300); // version
    EXPECT_EQ(U16(bytes, 10), 0);     // no objects
    EXPECT_EQ(U16(bytes, 16), 0);
    std::vector<Record> r = ParseRecords(bytes);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].function, 0x020B);
    EXPECT_EQ(r[0].words, 5u);
    EXPECT_EQ(I16(r[0].params, 0), -7); // y first
    EXPECT_EQ(I16(r[0].params, 2), 5);
    EXPECT_EQ(r[1].function, 0x020C);
    EXPECT_EQ(I16(r[1].params, 0), 200); // cy first
    EXPECT_EQ(I16(r[1].params, 2), 300);
    EXPECT_EQ(r[2].function, 0x0107);
    EXPECT_EQ(r[2].words, 4u);
    EXPECT_EQ(U16(r[2].params, 0), COLORONCOLOR);
    EXPECT_EQ(r[3].function, 0x0035);
    EXPECT_EQ(r[3].words, 3u);
}

// A metafile refers to its objects by slot number. Each selection here writes a creation record
// and a selection record, even when the same palette is selected twice running, so three calls
// give six records and slots 0, 1 and 2.
TEST_F(PlatformGdiRecorder, EverySelectPaletteTakesANewSlot)
{
    HDC mf = CreateMetaFileA(nullptr);
    HPALETTE pal = MakePalette({0x102030, 0x405060, 0xFFFFFF});
    ASSERT_NE(pal, nullptr);
    HGDIOBJ stock = GetStockObject(DEFAULT_PALETTE);
    EXPECT_EQ(SelectPalette(mf, pal, TRUE), stock);
    EXPECT_EQ(SelectPalette(mf, pal, TRUE), pal);
    // Selecting the stock palette back is recorded like the other selections. It yields the third
    // pair, which carries the default palette's 20 colours.
    EXPECT_EQ(SelectPalette(mf, static_cast<HPALETTE>(stock), TRUE), pal);
    EXPECT_TRUE(DeleteObject(pal)); // records nothing
    std::vector<uint8_t> bytes = CloseAndTakeBytes(mf);

    EXPECT_EQ(U16(bytes, 10), 3) << "NumberOfObjects counts every creation";
    std::vector<Record> r = ParseRecords(bytes);
    ASSERT_EQ(r.size(), 6u);
    for (int i = 0; i < 3; i++) {
        const Record &create = r[size_t(2 * i)];
        const Record &select = r[size_t(2 * i + 1)];
        EXPECT_EQ(create.function, 0x00F7);
        EXPECT_EQ(U16(create.params, 0), 0x0300);
        uint16_t n = U16(create.params, 2);
        EXPECT_EQ(n, i < 2 ? 3 : 20);
        // Three words of size and function, one each for version and entry count, and two per
        // entry: 11 words for 3 entries, 45 for 20.
        EXPECT_EQ(create.words, 3u + 2 + 2u * n);
        EXPECT_EQ(select.function, 0x0234);
        EXPECT_EQ(select.words, 4u);
        EXPECT_EQ(U16(select.params, 0), i) << "slots are not reused";
    }
    // Entries are red, green, blue, flags.
    const std::vector<uint8_t> first(r[0].params.begin() + 4, r[0].params.end());
    EXPECT_EQ(first, (std::vector<uint8_t>{0x10, 0x20, 0x30, 0, 0x40, 0x50, 0x60, 0, 0xFF, 0xFF, 0xFF, 0}));
    // The default palette: black first, white last.
    EXPECT_EQ(U32(r[4].params, 4), 0u);
    // Entry 19 of 20 starts at byte 4 + 76 = 80 of the parameters, behind the version and count
    // words.
    EXPECT_EQ(U32(r[4].params, 4 + 19 * 4), 0x00FFFFFFu);
}

TEST_F(PlatformGdiRecorder, StretchDibRecordsTheCompleteDib)
{
    // clrUsed is what the header says, tableEntries is how many colours the record must carry, and
    // bitsBytes is the size of the padded rows. The first two differ where a header value of 0
    // stands for the full table of that depth.
    struct Case {
        const char *name;
        int bitCount, width, biHeight;
        uint32_t clrUsed;
        uint32_t tableEntries;
        size_t bitsBytes;
    } cases[] = {
        {"8-bit, biClrUsed 0: all 256 entries", 8, 3, 2, 0, 256, 4 * 2},
        {"8-bit, biClrUsed 5", 8, 3, 2, 5, 5, 4 * 2},
        {"1-bit, 33 pixels: rows of 8 bytes", 1, 33, 3, 0, 2, 8 * 3},
        {"4-bit top-down", 4, 9, -2, 0, 16, 8 * 2},
        {"24-bit, 5 pixels: rows padded 15 to 16", 24, 5, 1, 0, 0, 16},
        {"empty band", 8, 4, 0, 0, 256, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The 24-bit case supplies two table colours although its record must hold none, so a
        // recorder that copied them would fail the size check.
        TestDib dib = MakeDib(c.bitCount, c.width, c.biHeight, GreyRamp(c.bitCount == 24 ? 2 : 1 << c.bitCount),
                              c.clrUsed);
        // Bytes that differ from their neighbours reveal bits copied from the wrong offset; zeros
        // would not.
        for (size_t i = 0; i < dib.bits.size(); i++) dib.bits[i] = uint8_t(i * 7 + 1);
        HDC mf = CreateMetaFileA(nullptr);
        // The result is the number of source rows. For the empty band that is 0, yet a record is
        // still expected below.
        EXPECT_EQ(StretchDIBits(mf, 1, 2, 30, 40, 0, 0, c.width, dib.rows(), dib.bits.data(), dib.bmi(), DIB_RGB_COLORS,
                                SRCCOPY),
                  dib.rows());
        std::vector<uint8_t> bytes = CloseAndTakeBytes(mf);
        std::vector<Record> r = ParseRecords(bytes);
        ASSERT_EQ(r.size(), 1u);
        const std::vector<uint8_t> &p = r[0].params;
        EXPECT_EQ(r[0].function, 0x0F43);
        EXPECT_EQ(U32(p, 0), SRCCOPY);
        EXPECT_EQ(U16(p, 4), DIB_RGB_COLORS);
        // The record stores the call's coordinates in reverse, height before width and y before x.
        const int expected[8] = {dib.rows(), c.width, 0, 0, 40, 30, 2, 1}; // hSrc wSrc ySrc xSrc hDst wDst yDst xDst
        for (int i = 0; i < 8; i++) EXPECT_EQ(I16(p, 6 + 2 * size_t(i)), expected[i]) << "parameter " << i;
        // The DIB follows 4 bytes of raster operation, 2 of colour usage and 8 coordinates of 2
        // bytes each: 4 + 2 + 16 = 22.
        size_t dibAt = 22;
        ASSERT_EQ(p.size(), dibAt + 40 + 4 * c.tableEntries + c.bitsBytes);
        EXPECT_EQ(memcmp(p.data() + dibAt, dib.info.data(), 40), 0) << "the header as given";
        EXPECT_EQ(U32(p, dibAt + 20), 0u) << "biSizeImage is not rewritten";
        if (c.tableEntries > 1) {
            // Entry 1 is compared because entry 0 of the grey ramp is black, which an unfilled
            // table would match as well.
            EXPECT_EQ(U32(p, dibAt + 40 + 4), U32(dib.info, 44));
        }
        EXPECT_TRUE(std::equal(dib.bits.begin(), dib.bits.end(), p.begin() + long(dibAt + 40 + 4 * c.tableEntries)));
    }
}

TEST_F(PlatformGdiRecorder, CallsBeyondSixteenBitsFailAndRecordNothing)
{
    TestDib dib = MakeDib(24, 2, 2);
    HDC ref = Reference(32);
    // BitBlt needs a real source bitmap, so that the coordinate is the reason for the refusal
    // below.
    MemoryTarget src = CompatibleTarget(ref, 4, 4);
    HDC mf = CreateMetaFileA(nullptr);
    // Record parameters are signed 16-bit words with a range of -32768 to 32767. The refused calls
    // go just past it or well past it; if they were cut to 16 bits instead, 40000 would turn into
    // -25536.
    EXPECT_FALSE(SetWindowExtEx(mf, 32768, 10, nullptr));
    EXPECT_FALSE(SetWindowOrgEx(mf, 0, -32769, nullptr));
    EXPECT_EQ(StretchDIBits(mf, 0, 40000, 2, 2, 0, 0, 2, 2, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(mf, 0, 0, 70000, 2, 0, 0, 2, 2, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_FALSE(BitBlt(mf, 0, 32768, 4, 4, src.dc, 0, 0, SRCCOPY));
    // The limits themselves are recordable.
    EXPECT_TRUE(SetWindowExtEx(mf, 32767, -32768, nullptr));
    std::vector<uint8_t> bytes = CloseAndTakeBytes(mf);
    std::vector<Record> r = ParseRecords(bytes);
    // Only the extent call at the limits may have left a record; the five refused calls must not
    // leave even a partial one.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(I16(r[0].params, 0), -32768);
    EXPECT_EQ(I16(r[0].params, 2), 32767);
    src.Release();
    EXPECT_TRUE(DeleteDC(ref));
}

// Work counts: a recorded band counts its pixels and record bytes; a pixel
// budget, once spent, makes drawing fail until it is lifted.
TEST_F(PlatformGdiRecorder, DrawingIsCountedAndAPixelBudgetStopsIt)
{
    TestDib dib = MakeDib(24, 4, 3);
    HDC mf = CreateMetaFileA(nullptr);
    const WorkCounts before = CurrentWorkCounts();
    EXPECT_EQ(StretchDIBits(mf, 0, 0, 4, 3, 0, 0, 4, 3, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS, SRCCOPY), 3);
    WorkCounts one = WorkCountsSince(before);
    EXPECT_EQ(one.gdiPixels, 12);
    // The record's own 6 bytes, 22 bytes of parameters before the DIB, a 40-byte header and 3 rows
    // of 12 bytes make 104. A 24-bit DIB adds no table.
    EXPECT_EQ(one.metafileBytes, (int64_t)(6 + 4 + 2 + 16 + 40 + dib.bits.size()));
    // The budget equals one band of 4 x 3 pixels. The next draw spends it exactly and succeeds,
    // and the one after returns 0. A limit of 0 switches the budget off, so the last draw works
    // again.
    LimitGdiPixels(12);
    EXPECT_EQ(StretchDIBits(mf, 0, 0, 4, 3, 0, 0, 4, 3, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS, SRCCOPY), 3);
    EXPECT_EQ(StretchDIBits(mf, 0, 0, 4, 3, 0, 0, 4, 3, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS, SRCCOPY), 0);
    LimitGdiPixels(0);
    EXPECT_EQ(StretchDIBits(mf, 0, 0, 4, 3, 0, 0, 4, 3, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS, SRCCOPY), 3);
    // The bytes are of no interest here. The call ends the recording and frees the metafile for
    // the leak check.
    CloseAndTakeBytes(mf);
}

// Drives the record buffer directly. Sizes are stored in words, so 6 + 3 = 9 bytes need a tenth.
// The record is then 5 words and the whole file 18 + 10 + 6 = 34 bytes, or 17 words.
TEST_F(PlatformGdiRecorder, OddParameterBytesArePaddedToAWord)
{
    gdi::WmfRecordBuffer wmf;
    wmf.Start();
    // BeginRecord returns where the record starts; EndRecord needs that position to complete the
    // record.
    size_t start = wmf.BeginRecord(0x0626);
    wmf.PutBytes("abc", 3);
    wmf.EndRecord(start);
    std::vector<uint8_t> bytes = wmf.Finish();
    ASSERT_EQ(bytes.size(), 18u + 10 + 6);
    EXPECT_EQ(U32(bytes, 18), 5u);
    EXPECT_EQ(bytes[18 + 9], 0) << "the pad byte";
    EXPECT_EQ(U32(bytes, 12), 5u);
    EXPECT_EQ(U32(bytes, 6), 17u);
}

TEST_F(PlatformGdiRecorder, MetafileBitsNeedABufferLargeEnough)
{
    HDC mf = CreateMetaFileA(nullptr);
    EXPECT_EQ(CreateMetaFileA("file.wmf"), nullptr) << "memory metafiles only";
    SetStretchBltMode(mf, COLORONCOLOR);
    HMETAFILE hmf = CloseMetaFile(mf);
    ASSERT_NE(hmf, nullptr);
    UINT size = GetMetaFileBitsEx(hmf, 0, nullptr);
    EXPECT_EQ(size, 18u + 8 + 6);
    // The 4 extra bytes and the fill value show any write beyond the metafile's size as well as a
    // partial copy into a short buffer.
    std::vector<uint8_t> buffer(size + 4, 0xAB);
    EXPECT_EQ(GetMetaFileBitsEx(hmf, size - 1, buffer.data()), 0u);
    EXPECT_EQ(buffer[0], 0xAB) << "nothing copied into a short buffer";
    EXPECT_EQ(GetMetaFileBitsEx(hmf, size + 4, buffer.data()), size);
    EXPECT_EQ(U16(buffer, 0), 1);
    EXPECT_EQ(buffer[size], 0xAB);
    EXPECT_TRUE(DeleteMetaFile(hmf));
    // The handle died with the first deletion, so a second one fails and a size query gives 0.
    EXPECT_FALSE(DeleteMetaFile(hmf));
    EXPECT_EQ(GetMetaFileBitsEx(hmf, 0, nullptr), 0u);
}

// ---- the DIB of META_DIBBITBLT ----

struct BlitDib {
    std::vector<uint8_t> params;
    // The DIB starts behind the raster operation of 4 bytes and six coordinates of 2 bytes each.
    size_t dibAt = 16;
    const BITMAPINFOHEADER &header() const { return *reinterpret_cast<const BITMAPINFOHEADER *>(params.data() + dibAt); }
};

// Records one BitBlt into a fresh metafile and returns that record's parameters for the caller to
// inspect. The source DC stays untouched and belongs to the caller.
BlitDib RecordBlit(HDC src, int x, int y, int w, int h, int xSrc, int ySrc)
{
    HDC mf = CreateMetaFileA(nullptr);
    EXPECT_TRUE(BitBlt(mf, x, y, w, h, src, xSrc, ySrc, SRCCOPY));
    std::vector<Record> r = ParseRecords(CloseAndTakeBytes(mf));
    BlitDib out;
    EXPECT_EQ(r.size(), 1u);
    if (r.size() != 1) return out;
    EXPECT_EQ(r[0].function, 0x0940);
    out.params = r[0].params;
    EXPECT_EQ(U32(out.params, 0), SRCCOPY);
    // Like the stretch record, this one lists the call's coordinates from last to first.
    const int expected[6] = {ySrc, xSrc, h, w, y, x};
    for (int i = 0; i < 6; i++) EXPECT_EQ(I16(out.params, 4 + 2 * size_t(i)), expected[i]) << "parameter " << i;
    return out;
}

TEST_F(PlatformGdiRecorder, DibBitBltOfAOneBitBitmap)
{
    // The default BLACKONWHITE mode does not alter the picture here, because the DIB is drawn at
    // its own size.
    MemoryTarget t = MonoTarget(10, 3);
    // Row y (top-down) is white from column y on.
    TestDib dib = MakeDib(8, 10, 3, {0x000000, 0xFFFFFF});
    for (int y = 0; y < 3; y++)
        for (int x = y; x < 10; x++) dib.Set(x, y, 1);
    ASSERT_EQ(StretchDIBits(t.dc, 0, 0, 10, 3, 0, 0, 10, 3, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS, SRCCOPY), 3);
    // The blit asks for a 6 x 2 part starting at (1, 1), but the stored DIB is expected to hold
    // the full 10 x 3 bitmap. The part appears in the record's coordinates alone.
    BlitDib b = RecordBlit(t.dc, 4, 5, 6, 2, 1, 1);
    const BITMAPINFOHEADER &h = b.header();
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 10);
    EXPECT_EQ(h.biHeight, 3) << "the whole bitmap, bottom-up";
    EXPECT_EQ(h.biBitCount, 1);
    EXPECT_EQ(h.biCompression, BI_RGB);
    // Ten pixels of 1 bit take 2 bytes, padded to 4, and there are 3 rows.
    EXPECT_EQ(h.biSizeImage, 12u);
    EXPECT_EQ(h.biClrUsed, 0u);
    ASSERT_EQ(b.params.size(), b.dibAt + 40 + 8 + 12);
    EXPECT_EQ(U32(b.params, b.dibAt + 40), 0x000000u);
    EXPECT_EQ(U32(b.params, b.dibAt + 44), 0xFFFFFFu);
    // The table has two colours of 4 bytes, so the bits start 48 bytes into the DIB. The bottom
    // row is white in columns 2 to 9: binary 00111111 11000000, or 0x3F 0xC0, then two bytes of
    // padding.
    const uint8_t *bits = b.params.data() + b.dibAt + 48;
    // Bottom-up: the first stored row is the bottom row (white from column 2).
    const uint8_t expected[12] = {0x3F, 0xC0, 0, 0, 0x7F, 0xC0, 0, 0, 0xFF, 0xC0, 0, 0};
    EXPECT_EQ(memcmp(bits, expected, 12), 0);
    t.Release();
}

TEST_F(PlatformGdiRecorder, DibBitBltOfAnEightBitBitmapCarriesTheSelectedPalette)
{
    HDC ref = Reference(8);
    MemoryTarget t = CompatibleTarget(ref, 3, 2);
    HPALETTE pal = MakePalette({0x000000, 0xFF0000, 0x00FF00, 0x0000FF});
    // The palette must be selected before drawing, since colours are matched against the palette
    // the DC holds at that time.
    HPALETTE old = SelectPalette(t.dc, pal, TRUE);
    EXPECT_EQ(old, GetStockObject(DEFAULT_PALETTE));
    EXPECT_EQ(RealizePalette(t.dc), 4u);
    TestDib dib = MakeDib(24, 3, -2);
    dib.Set(0, 0, 0x0000FF);
    dib.Set(1, 0, 0x00FF00);
    dib.Set(2, 0, 0xFF0000);
    // This colour is not in the palette. Red, entry 1, is nearest, so the bottom row is stored as
    // 1, 0, 0 and the top row as 3, 2, 1.
    dib.Set(0, 1, 0xF00010);
    ASSERT_EQ(StretchDIBits(t.dc, 0, 0, 3, 2, 0, 0, 3, 2, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS, SRCCOPY), 2);
    BlitDib b = RecordBlit(t.dc, 0, 0, 3, 2, 0, 0);
    const BITMAPINFOHEADER &h = b.header();
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biCompression, BI_RGB);
    EXPECT_EQ(h.biHeight, 2);
    EXPECT_EQ(h.biSizeImage, 8u);
    EXPECT_EQ(h.biClrUsed, 0u);
    // biClrUsed is 0, so the table must have all 256 entries of 4 bytes although the palette has
    // 4. The bits are 2 rows of 3 pixels padded to 4.
    ASSERT_EQ(b.params.size(), b.dibAt + 40 + 1024 + 8);
    const size_t table = b.dibAt + 40;
    // Table entries are stored blue first, so red read as a little-endian value is 0x00FF0000.
    EXPECT_EQ(U32(b.params, table + 4), 0x00FF0000u) << "entry 1 red, as an RGBQUAD";
    EXPECT_EQ(U32(b.params, table + 12), 0x000000FFu);
    for (size_t i = 4; i < 256; i++) EXPECT_EQ(U32(b.params, table + 4 * i), 0u) << "padding entry " << i;
    const uint8_t *bits = b.params.data() + table + 1024;
    const uint8_t expected[8] = {1, 0, 0, 0, 3, 2, 1, 0}; // bottom row first
    EXPECT_EQ(memcmp(bits, expected, 8), 0);
    SelectPalette(t.dc, old, TRUE);
    EXPECT_TRUE(DeleteObject(pal));
    t.Release();
    EXPECT_TRUE(DeleteDC(ref));
}

TEST_F(PlatformGdiRecorder, DibBitBltOfAThirtyTwoBitBitmapUsesBitfields)
{
    HDC ref = Reference(32);
    MemoryTarget t = CompatibleTarget(ref, 2, 2);
    TestDib dib = MakeDib(24, 2, 2);
    // Two opposite corners get different colours, so a picture flipped in either direction would
    // not match the expected bytes.
    dib.Set(0, 0, 0x112233);
    dib.Set(1, 1, 0xAABBCC);
    ASSERT_EQ(StretchDIBits(t.dc, 0, 0, 2, 2, 0, 0, 2, 2, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS, SRCCOPY), 2);
    BlitDib b = RecordBlit(t.dc, 0, 0, 2, 2, 0, 0);
    const BITMAPINFOHEADER &h = b.header();
    EXPECT_EQ(h.biBitCount, 32);
    EXPECT_EQ(h.biCompression, BI_BITFIELDS);
    EXPECT_EQ(h.biHeight, 2);
    EXPECT_EQ(h.biSizeImage, 16u);
    EXPECT_EQ(h.biClrUsed, 0u);
    // Three colour masks of 4 bytes stand where a table would be, followed by 2 rows of 2 pixels
    // at 4 bytes each.
    ASSERT_EQ(b.params.size(), b.dibAt + 40 + 12 + 16);
    EXPECT_EQ(U32(b.params, b.dibAt + 40), 0x00FF0000u);
    EXPECT_EQ(U32(b.params, b.dibAt + 44), 0x0000FF00u);
    EXPECT_EQ(U32(b.params, b.dibAt + 48), 0x000000FFu);
    const uint8_t *bits = b.params.data() + b.dibAt + 52;
    const uint8_t expected[16] = {0, 0, 0, 0, 0xCC, 0xBB, 0xAA, 0, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(bits, expected, 16), 0);
    t.Release();
    EXPECT_TRUE(DeleteDC(ref));
}

// ---- stretching ----

// The measured index formulas, written out again independently.
int ExpectedSource(int d, int sw, int dw, bool vertical)
{
    // Wider integers keep the products below from overflowing, whatever sizes a test passes.
    long long D = d, S = sw, W = dw;
    // Enlarging, or equal sizes: picks the source pixel under the destination pixel's centre. For
    // 2 pixels drawn over 4 the result is 0, 0, 1, 1, and equal sizes give d itself.
    if (W >= S) return int(((2 * D + 1) * S - 1) / (2 * W));
    // Shrinking rounds differently on each axis. For 10 pixels into 3, columns give 17/6, 37/6 and
    // 57/6, that is 2, 6 and 9; rows give 3/6, 23/6 and 43/6, that is 0, 3 and 7.
    return vertical ? int((2 * D * S + W) / (2 * W)) : int((2 * (D + 1) * S - W) / (2 * W));
}

// Finds the destination pixel whose group source pixel s falls into when shrinking. It is the
// enlarging formula with source and destination swapped: for 9 into 3, pixels 0 to 2 give 0, 3 to
// 5 give 1 and 6 to 8 give 2.
int GroupOf(int s, int sw, int dw) { return int(((2LL * s + 1) * dw - 1) / (2LL * sw)); }

TEST_F(PlatformGdiStretch, MeasuredExamples)
{
    // The same 10 to 3 reduction gives different source pixels by axis, so the flag for the
    // vertical direction must not be mixed up.
    const int horizontal[3] = {2, 6, 9}, vertical[3] = {0, 3, 7};
    for (int d = 0; d < 3; d++) {
        EXPECT_EQ(gdi::StretchSourceIndex(uint64_t(d), 10, 3, false), uint64_t(horizontal[d]));
        EXPECT_EQ(gdi::StretchSourceIndex(uint64_t(d), 10, 3, true), uint64_t(vertical[d]));
    }
}

// Draws a source whose pixels carry their own index into a 32-bit bitmap and
// checks which source pixel each destination pixel shows, for many size
// pairs, offsets that clip, both DIB orientations and a source sub-rectangle.
TEST_F(PlatformGdiStretch, ColorOnColorMappingMatchesTheFormulas)
{
    HDC ref = Reference(32);
    // A fixed seed makes every run try the same sizes, so a failing trial number can be
    // reproduced.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; trial++) {
        int sw = 1 + int(rng() % 40), sh = 1 + int(rng() % 40);
        int dw = 1 + int(rng() % 40), dh = 1 + int(rng() % 40);
        int xSrc = int(rng() % 3), ySrc = int(rng() % 3);
        int xDst = int(rng() % 7) - 3, yDst = int(rng() % 7) - 3;
        bool topDown = rng() % 2 == 0;
        // The DIB is larger than the source rectangle by at least one column and two rows, which
        // keeps the rectangle inside it and makes a wrong origin visible.
        int W = sw + xSrc + 1, H = sh + ySrc + 2;
        TestDib dib = MakeDib(24, W, topDown ? -H : H);
        // Green carries the column and blue the row. The 0x800000 bit marks a drawn pixel, so
        // source pixel (0, 0) differs from the 0 of a pixel that was never touched.
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) dib.Set(x, y, 0x800000 | uint32_t(x) << 8 | uint32_t(y));
        // The bitmap may be slightly larger than the drawing, and the destination may start up to
        // 3 pixels outside it or inside it, so both clipping and untouched borders occur.
        int bw = dw + int(rng() % 3), bh = dh + int(rng() % 3);
        MemoryTarget t = CompatibleTarget(ref, bw, bh);
        SetStretchBltMode(t.dc, COLORONCOLOR);
        // The return value is the source height even when part of the drawing is clipped away.
        ASSERT_EQ(StretchDIBits(t.dc, xDst, yDst, dw, dh, xSrc, ySrc, sw, sh, dib.bits.data(), dib.bmi(),
                                DIB_RGB_COLORS, SRCCOPY),
                  sh);
        // Source rows counted from the top: a bottom-up DIB's ySrc counts from the bottom.
        int top = topDown ? ySrc : H - ySrc - sh;
        for (int y = 0; y < bh; y++) {
            for (int x = 0; x < bw; x++) {
                // The mapping counts from the rectangle's own corner and not from the first
                // visible pixel. With xDst = -2, bitmap column 0 shows destination pixel 2.
                int dx = x - xDst, dy = y - yDst;
                uint32_t want = 0; // untouched
                if (dx >= 0 && dx < dw && dy >= 0 && dy < dh) {
                    want = 0x800000 | uint32_t(xSrc + ExpectedSource(dx, sw, dw, false)) << 8 |
                           uint32_t(top + ExpectedSource(dy, sh, dh, true));
                }
                ASSERT_EQ(PixelAt(t.bitmap, x, y), want)
                    << "trial " << trial << " " << sw << "x" << sh << " -> " << dw << "x" << dh << " at " << x << ","
                    << y << (topDown ? " top-down" : " bottom-up");
            }
        }
        t.Release();
    }
    EXPECT_TRUE(DeleteDC(ref));
}

TEST_F(PlatformGdiStretch, BlackOnWhiteKeepsAThinLineThatColorOnColorDrops)
{
    // A white square with a single black column, number 4. Reducing 9 to 3 makes COLORONCOLOR read
    // columns 2, 5 and 8 and miss it, while BLACKONWHITE combines columns 3 to 5 for the middle
    // pixel and keeps it.
    TestDib dib = MakeDib(1, 9, 9, {0x000000, 0xFFFFFF});
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 9; x++) dib.Set(x, y, x == 4 ? 0 : 1);
    for (int mode : {BLACKONWHITE, COLORONCOLOR}) {
        MemoryTarget t = MonoTarget(3, 3);
        // In the other pass the mode is left alone, so the default itself is what gets tested.
        if (mode != BLACKONWHITE) {
            EXPECT_EQ(SetStretchBltMode(t.dc, mode), BLACKONWHITE) << "the default mode";
        }
        ASSERT_EQ(StretchDIBits(t.dc, 0, 0, 3, 3, 0, 0, 9, 9, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS, SRCCOPY), 9);
        for (int y = 0; y < 3; y++) {
            EXPECT_EQ(PixelAt(t.bitmap, 0, y), 1u);
            EXPECT_EQ(PixelAt(t.bitmap, 1, y), mode == BLACKONWHITE ? 0u : 1u) << "mode " << mode;
            EXPECT_EQ(PixelAt(t.bitmap, 2, y), 1u);
        }
        t.Release();
    }
}

// BLACKONWHITE into 1 bit: white only where the whole group (column group x
// row group) is white; enlarging directions map one source pixel. For both
// bilevel colour tables: BlackIsZero, and WhiteIsZero, where a 0 bit is white.
TEST_F(PlatformGdiStretch, BlackOnWhiteIsAnAndOverEachGroup)
{
    // Width and height are drawn independently, so a trial can shrink one axis while it enlarges
    // the other.
    std::mt19937 rng(11);
    for (int trial = 0; trial < 400; trial++) {
        const bool whiteIsZero = trial % 2 == 1;
        int sw = 1 + int(rng() % 30), sh = 1 + int(rng() % 30);
        int dw = 1 + int(rng() % 30), dh = 1 + int(rng() % 30);
        TestDib dib = MakeDib(1, sw, sh, whiteIsZero ? std::vector<uint32_t>{0xFFFFFF, 0x000000}
                                                     : std::vector<uint32_t>{0x000000, 0xFFFFFF});
        std::vector<int> white(size_t(sw * sh));
        for (int y = 0; y < sh; y++)
            for (int x = 0; x < sw; x++) {
                // About one pixel in eight is black. With an even mix nearly every larger group
                // would contain black, and white results would hardly be tested.
                white[size_t(y * sw + x)] = rng() % 8 != 0; // mostly white
                // The stored bit is the whiteness flipped when the table is inverted: a white
                // pixel is 1 under BlackIsZero and 0 under WhiteIsZero.
                dib.Set(x, y, uint32_t(white[size_t(y * sw + x)] != int(whiteIsZero)));
            }
        MemoryTarget t = MonoTarget(dw, dh);
        ASSERT_EQ(StretchDIBits(t.dc, 0, 0, dw, dh, 0, 0, sw, sh, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS, SRCCOPY),
                  sh);
        for (int dy = 0; dy < dh; dy++) {
            for (int dx = 0; dx < dw; dx++) {
                int want = 1;
                for (int sy = 0; sy < sh; sy++) {
                    // A shrinking axis takes every source row of the group, an enlarging or equal
                    // one just the single mapped row. Columns are chosen the same way below,
                    // independently of the rows.
                    bool inRow = dh < sh ? GroupOf(sy, sh, dh) == dy : sy == ExpectedSource(dy, sh, dh, true);
                    for (int sx = 0; inRow && sx < sw; sx++) {
                        bool inCol = dw < sw ? GroupOf(sx, sw, dw) == dx : sx == ExpectedSource(dx, sw, dw, false);
                        if (inCol) want &= white[size_t(sy * sw + sx)];
                    }
                }
                ASSERT_EQ(PixelAt(t.bitmap, dx, dy), uint32_t(want))
                    << "trial " << trial << (whiteIsZero ? " WhiteIsZero " : " BlackIsZero ") << sw << "x" << sh
                    << " -> " << dw << "x" << dh << " at " << dx << "," << dy;
            }
        }
        t.Release();
    }
}

// ---- colour conversion ----

TEST_F(PlatformGdiStretch, OnlyTheEntryNearestWhiteBecomesWhiteInOneBit)
{
    // For a table DIB the pixels are indexes, and whiteness is decided by the index and not by its
    // colour: of two white entries, 2 and 3, only 2 becomes white. On a tie such as 0xFFFFFE
    // against 0xFEFFFF, both one step from white, the lower index wins.
    struct Case {
        const char *name;
        int bitCount;
        std::vector<uint32_t> table; // empty: a 24-bit DIB
        std::vector<uint32_t> pixels;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"duplicate white at a higher index is black", 8, {0x000000, 0xFAFAFA, 0xFFFFFF, 0xFFFFFF}, {0, 1, 2, 3},
         {0, 0, 1, 0}},
        {"no white entry: the nearest one is white", 4, {0x101010, 0xF0E0D0, 0x808080}, {0, 1, 2, 1}, {0, 1, 0, 1}},
        {"equally near: the lowest index", 8, {0xFFFFFE, 0xFEFFFF}, {1, 0}, {0, 1}},
        {"an inverted 1-bit table", 1, {0xFFFFFF, 0x000000}, {0, 1}, {1, 0}},
        {"24 bits: only exact white", 24, {}, {0xFFFFFF, 0xFEFFFF, 0xFFFFFE, 0x000000}, {1, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int n = int(c.pixels.size());
        // One row drawn at its own size, so no stretching interferes. biClrUsed limits the table
        // to the colours given, without the black entries that pad it.
        TestDib dib = MakeDib(c.bitCount, n, 1, c.table, uint32_t(c.table.size()));
        for (int x = 0; x < n; x++) dib.Set(x, 0, c.pixels[size_t(x)]);
        MemoryTarget t = MonoTarget(n, 1);
        ASSERT_EQ(StretchDIBits(t.dc, 0, 0, n, 1, 0, 0, n, 1, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS, SRCCOPY), 1);
        for (int x = 0; x < n; x++) EXPECT_EQ(PixelAt(t.bitmap, x, 0), c.expected[size_t(x)]) << "pixel " << x;
        t.Release();
    }
}

TEST_F(PlatformGdiStretch, ColourConversionToEachDeviceDepth)
{
    // Entry 3 repeats entry 1 to show that the lower index is taken. The tie colour 0x646400 is
    // (100, 100, 0), which differs from black, red and green by 100 in two channels each.
    const std::vector<uint32_t> palette = {0x000000, 0xC80000, 0x00C800, 0xC80000};
    struct Case {
        const char *name;
        int deviceBits;
        bool withPalette;
        uint32_t rgb;
        uint32_t expected;
    } cases[] = {
        {"8 bits: nearest entry", 8, true, 0xBE0A00, 1},
        {"8 bits: nearest green", 8, true, 0x0AB414, 2},
        {"8 bits: a three-way tie takes index 0", 8, true, 0x646400, 0},
        {"8 bits: a duplicate entry is never chosen", 8, true, 0xC80000, 1},
        {"8 bits without a palette: the default one", 8, false, 0xFFFBF0, 10},
        {"4 bits: nearest VGA colour", 4, false, 0xF0F000, 11},
        {"4 bits: dark grey goes to VGA grey", 4, false, 0x707070, 8},
        {"16 bits: 5-6-5 truncation", 16, false, 0xFF8207, 0xF800 | ((0x82 >> 2) << 5) | (0x07 >> 3)},
        {"24 bits: exact", 24, false, 0x123456, 0x123456},
        {"32 bits: exact", 32, false, 0xFEDCBA, 0xFEDCBA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HDC ref = Reference(c.deviceBits);
        MemoryTarget t = CompatibleTarget(ref, 1, 1);
        // Without a palette of its own the DC keeps the default one, which the 8-bit case without
        // a palette checks.
        HPALETTE pal = c.withPalette ? MakePalette(palette) : nullptr;
        HPALETTE old = pal ? SelectPalette(t.dc, pal, TRUE) : nullptr;
        SetStretchBltMode(t.dc, COLORONCOLOR);
        TestDib dib = MakeDib(24, 1, 1);
        dib.Set(0, 0, c.rgb);
        ASSERT_EQ(StretchDIBits(t.dc, 0, 0, 1, 1, 0, 0, 1, 1, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS, SRCCOPY), 1);
        // The value is a palette index for 4 and 8 bits, a 5-6-5 word for 16 bits and the colour
        // itself above that. The 16-bit case comes to 0xF800 + 0x0400 + 0 = 0xFC00, as the low
        // bits are cut off and not rounded.
        EXPECT_EQ(PixelAt(t.bitmap, 0, 0), c.expected);
        if (pal) {
            SelectPalette(t.dc, old, TRUE);
            EXPECT_TRUE(DeleteObject(pal));
        }
        t.Release();
        EXPECT_TRUE(DeleteDC(ref));
    }
}

// ---- objects ----

TEST_F(PlatformGdiObjects, ReferenceDeviceCapabilities)
{
    struct Case {
        int planes, bits;
        bool palette;
        int sizePalette, numColors;
    } cases[] = {
        {1, 1, false, 0, 2},   {1, 4, true, 16, 16},  {1, 8, true, 256, 20},
        {1, 16, false, 0, -1}, {1, 24, false, 0, -1}, {1, 32, false, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        // Different resolutions for the two axes reveal a mix-up that equal ones would hide.
        ReferenceDeviceSettings s = {300, 150, c.planes, c.bits};
        HDC ref = CreateReferenceDC(&s);
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(GetDeviceCaps(ref, LOGPIXELSX), 300);
        EXPECT_EQ(GetDeviceCaps(ref, LOGPIXELSY), 150);
        EXPECT_EQ(GetDeviceCaps(ref, PLANES), c.planes);
        EXPECT_EQ(GetDeviceCaps(ref, BITSPIXEL), c.bits);
        EXPECT_EQ((GetDeviceCaps(ref, RASTERCAPS) & RC_PALETTE) != 0, c.palette);
        EXPECT_EQ(GetDeviceCaps(ref, SIZEPALETTE), c.sizePalette);
        EXPECT_EQ(GetDeviceCaps(ref, NUMCOLORS), c.numColors);
        EXPECT_EQ(GetDeviceCaps(ref, HORZRES), 1024);
        EXPECT_EQ(GetDeviceCaps(ref, VERTRES), 768);
        // A memory DC reports the device it was made for; its bitmaps have its depth.
        HDC mem = CreateCompatibleDC(ref);
        EXPECT_EQ(GetDeviceCaps(mem, LOGPIXELSY), 150);
        EXPECT_EQ(GetDeviceCaps(mem, BITSPIXEL), c.bits);
        HBITMAP bm = CreateCompatibleBitmap(ref, 5, 3);
        EXPECT_EQ(gdi::FindAs<gdi::Bitmap>(bm, gdi::Kind::kBitmap)->bitCount, c.bits);
        EXPECT_TRUE(DeleteObject(bm));
        EXPECT_TRUE(DeleteDC(mem));
        EXPECT_TRUE(DeleteDC(ref));
    }
    // Refused in turn: a depth of 2 bits, a negative resolution and a depth of 0.
    for (ReferenceDeviceSettings bad : {ReferenceDeviceSettings{96, 96, 1, 2}, ReferenceDeviceSettings{-1, 96, 1, 8},
                                        ReferenceDeviceSettings{96, 96, 1, 0}}) {
        EXPECT_EQ(CreateReferenceDC(&bad), nullptr);
    }
    EXPECT_EQ(CreateReferenceDC(nullptr), nullptr);
    // Without a reference the memory DC describes the screen, here 96 dots per inch and 32 bits.
    HDC screen = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 96);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
    EXPECT_TRUE(DeleteDC(screen));
    HDC mf = CreateMetaFileA(nullptr);
    EXPECT_GT(GetDeviceCaps(mf, LOGPIXELSX), 0);
    EXPECT_TRUE(DeleteDC(mf)) << "an open recording can be discarded";
}

// Walks through ownership: a bitmap can be in one DC at a time and cannot be deleted while it is
// there, whereas a palette can be. The order of the calls is the test, as each step starts from
// the state the one before left.
TEST_F(PlatformGdiObjects, SelectionAndDeletionFollowWindows)
{
    HDC a = CreateCompatibleDC(nullptr);
    HDC b = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateBitmap(8, 8, 1, 1, nullptr);
    ASSERT_NE(bm, nullptr);
    HGDIOBJ stockA = SelectObject(a, bm);
    EXPECT_NE(stockA, nullptr) << "a new memory DC holds a 1 x 1 stock bitmap";
    EXPECT_EQ(SelectObject(b, bm), nullptr) << "already selected into another DC";
    EXPECT_FALSE(DeleteObject(bm)) << "a selected bitmap cannot be deleted";
    EXPECT_EQ(SelectObject(a, stockA), bm);
    // This works now because the line above took the bitmap out of the first DC.
    EXPECT_NE(SelectObject(b, bm), nullptr);
    EXPECT_TRUE(DeleteDC(b)) << "deleting the DC releases its bitmap";
    EXPECT_TRUE(DeleteObject(bm));
    EXPECT_FALSE(DeleteObject(bm));

    EXPECT_EQ(SetStretchBltMode(a, COLORONCOLOR), BLACKONWHITE);
    EXPECT_EQ(SetStretchBltMode(a, 0), 0) << "not a mode";
    // The previous mode comes back as COLORONCOLOR, which shows that the refused mode 0 changed
    // nothing.
    EXPECT_EQ(SetStretchBltMode(a, BLACKONWHITE), COLORONCOLOR);

    HPALETTE pal = MakePalette({0x000000, 0xFFFFFF, 0x808080});
    HPALETTE old = SelectPalette(a, pal, TRUE);
    EXPECT_EQ(old, GetStockObject(DEFAULT_PALETTE));
    EXPECT_EQ(RealizePalette(a), 3u);
    EXPECT_TRUE(DeleteObject(pal)) << "a palette can be deleted while selected";
    EXPECT_EQ(RealizePalette(a), 3u) << "the DC keeps its colours";
    // The old handle is still reported as the previous palette although it was deleted while
    // selected.
    EXPECT_EQ(SelectPalette(a, old, TRUE), pal);
    EXPECT_TRUE(DeleteObject(GetStockObject(DEFAULT_PALETTE))) << "stock objects ignore deletion";
    EXPECT_EQ(RealizePalette(a), 20u);

    // Empty sizes give a 1 x 1 monochrome bitmap, as on Windows.
    HDC ref = Reference(32);
    HBITMAP empty = CreateCompatibleBitmap(ref, 0, 10);
    std::shared_ptr<gdi::Bitmap> e = gdi::FindAs<gdi::Bitmap>(empty, gdi::Kind::kBitmap);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->width, 1);
    EXPECT_EQ(e->bitCount, 1);
    // Lets go of the test's shared reference, so it does not keep the bitmap alive beyond its
    // deletion.
    e.reset();
    EXPECT_TRUE(DeleteObject(empty));
    // At 1 bit per pixel this would be 100000 rows of 12500 bytes, 1.25 GB. The compatible bitmap
    // below would need 20000 x 20000 x 4 bytes, 1.6 GB.
    EXPECT_EQ(CreateBitmap(100000, 100000, 1, 1, nullptr), nullptr) << "over the size bound";
    EXPECT_EQ(CreateCompatibleBitmap(ref, 20000, 20000), nullptr);
    EXPECT_EQ(CreateBitmap(4, 4, 1, 8, nullptr), nullptr);
    EXPECT_TRUE(DeleteDC(ref));
    EXPECT_TRUE(DeleteDC(a));
}

TEST_F(PlatformGdiObjects, UnknownAndDeletedHandlesFailSafely)
{
    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateBitmap(2, 2, 1, 1, nullptr);
    HPALETTE pal = MakePalette({0x000000});
    HDC mf = CreateMetaFileA(nullptr);
    // Closing makes mf a dead handle as well; the loop below uses it as the case of a closed
    // recorder.
    HMETAFILE hmf = CloseMetaFile(mf);
    ASSERT_TRUE(mem && bm && pal && hmf);
    EXPECT_TRUE(DeleteDC(mem));
    EXPECT_TRUE(DeleteObject(bm));
    EXPECT_TRUE(DeleteObject(pal));
    EXPECT_TRUE(DeleteMetaFile(hmf));
    int local = 0;
    // The address of a local variable is a pointer that no creation call returned, so a lookup
    // must reject it without reading what it points to.
    HDC stray = reinterpret_cast<HDC>(&local);
    TestDib dib = MakeDib(24, 1, 1);
    int64_t unknownBefore = UnknownGdiHandleUses();
    // Tries a deleted DC, a pointer that was never a handle and a closed recorder. Each call must
    // report its own failure value, which is GDI_ERROR for RealizePalette and 0, null or FALSE for
    // the others.
    for (HDC dc : {mem, stray, mf}) {
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 0);
        EXPECT_EQ(SelectObject(dc, GetStockObject(DEFAULT_PALETTE)), nullptr);
        EXPECT_EQ(SelectPalette(dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), TRUE), nullptr);
        EXPECT_EQ(RealizePalette(dc), GDI_ERROR);
        EXPECT_EQ(SetStretchBltMode(dc, COLORONCOLOR), 0);
        EXPECT_FALSE(SetWindowOrgEx(dc, 0, 0, nullptr));
        EXPECT_EQ(StretchDIBits(dc, 0, 0, 1, 1, 0, 0, 1, 1, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS, SRCCOPY), 0);
        EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, dc, 0, 0, SRCCOPY));
        EXPECT_EQ(CreateCompatibleDC(dc), nullptr);
        EXPECT_EQ(CreateCompatibleBitmap(dc, 1, 1), nullptr);
        EXPECT_EQ(CloseMetaFile(dc), nullptr);
        EXPECT_FALSE(DeleteDC(dc));
    }
    EXPECT_FALSE(DeleteObject(bm));
    EXPECT_FALSE(DeleteObject(pal));
    EXPECT_FALSE(DeleteObject(stray));
    EXPECT_FALSE(DeleteMetaFile(hmf));
    EXPECT_EQ(GetMetaFileBitsEx(hmf, 0, nullptr), 0u);
    // Refused uses are counted. The test asks only that the number rises, not by how much.
    EXPECT_GT(UnknownGdiHandleUses(), unknownBefore);

    // Handles of the wrong kind are refused too.
    HDC live = CreateCompatibleDC(nullptr);
    // These handles are alive but of another kind, so it is not enough for a lookup to find the
    // object. Palettes go through SelectPalette, DCs through DeleteDC.
    HPALETTE livePal = MakePalette({0x000000});
    EXPECT_FALSE(DeleteDC(reinterpret_cast<HDC>(livePal)));
    EXPECT_FALSE(DeleteObject(live));
    EXPECT_EQ(SelectObject(live, livePal), nullptr);
    EXPECT_EQ(GetMetaFileBitsEx(reinterpret_cast<HMETAFILE>(live), 0, nullptr), 0u);
    EXPECT_EQ(CloseMetaFile(live), nullptr);
    EXPECT_TRUE(DeleteObject(livePal));
    EXPECT_TRUE(DeleteDC(live));
}

TEST_F(PlatformGdiObjects, BitBltBetweenMemoryDCsCopiesAndClips)
{
    HDC ref = Reference(32);
    MemoryTarget colour = CompatibleTarget(ref, 4, 4);
    MemoryTarget mono = MonoTarget(4, 4);
    // A checkerboard gives neighbouring pixels different colours, so a copy shifted by one pixel
    // is noticed.
    TestDib dib = MakeDib(24, 4, -4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) dib.Set(x, y, (x + y) % 2 ? 0xFFFFFF : 0x102030);
    ASSERT_EQ(StretchDIBits(colour.dc, 0, 0, 4, 4, 0, 0, 4, 4, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS, SRCCOPY), 4);
    // Colour to 1 bit: only white is white; the part outside either bitmap is dropped.
    EXPECT_TRUE(BitBlt(mono.dc, 1, -1, 10, 10, colour.dc, 0, 0, SRCCOPY));
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            // With the target at (1, -1), pixel (x, y) comes from source (x - 1, y + 1). Column 0
            // has no source and row 3 would need source row 4, so both keep 0. Pixel (1, 0) reads
            // (0, 1), an odd square, and is white.
            uint32_t want = x >= 1 && y <= 2 ? uint32_t((x - 1 + y + 1) % 2) : 0u;
            EXPECT_EQ(PixelAt(mono.bitmap, x, y), want) << x << "," << y;
        }
    // Within one bitmap, overlapping.
    EXPECT_TRUE(BitBlt(colour.dc, 1, 0, 3, 4, colour.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(PixelAt(colour.bitmap, 1, 0), 0x102030u);
    // The copy moves the picture one column to the right. Copying from left to right in place
    // would read column 1 after it was replaced and spread column 0's colour over the row.
    EXPECT_EQ(PixelAt(colour.bitmap, 2, 0), 0xFFFFFFu) << "read before it was overwritten";
    EXPECT_EQ(PixelAt(colour.bitmap, 3, 0), 0x102030u);
    EXPECT_FALSE(BitBlt(colour.dc, 0, 0, 1, 1, colour.dc, 0, 0, 0x00EE0086)) << "only SRCCOPY";
    colour.Release();
    mono.Release();
    EXPECT_TRUE(DeleteDC(ref));
}

// ---- failure injection and counts ----

TEST_F(PlatformGdiObjects, FailureInjectionByKindAndByCount)
{
    HDC ref = Reference(8);
    int64_t made = GdiCreationsMade();
    // Failures are armed by kind: the DC created next succeeds, and the failure waits for the
    // first bitmap.
    FailNextGdiCreation(kGdiBitmap);
    HDC mem = CreateCompatibleDC(ref);
    EXPECT_NE(mem, nullptr) << "another kind is not affected";
    EXPECT_TRUE(DeleteDC(mem));
    EXPECT_EQ(CreateBitmap(4, 4, 1, 1, nullptr), nullptr);
    HBITMAP bm = CreateCompatibleBitmap(ref, 4, 4);
    EXPECT_NE(bm, nullptr) << "only once";
    EXPECT_TRUE(DeleteObject(bm));
    // The DC and the second bitmap count; the creation that was made to fail does not.
    EXPECT_EQ(GdiCreationsMade(), made + 2);

    // One failure per kind can wait at the same time, and each is used up by its own kind whatever
    // the order of the calls.
    FailNextGdiCreation(kGdiMetafile);
    FailNextGdiCreation(kGdiPalette);
    FailNextGdiCreation(kGdiDC);
    EXPECT_EQ(CreateMetaFileA(nullptr), nullptr);
    EXPECT_EQ(MakePalette({0}), nullptr);
    EXPECT_EQ(CreateCompatibleDC(ref), nullptr);
    HDC second = Reference(8);
    EXPECT_NE(second, nullptr) << "reference DCs never fail";
    EXPECT_TRUE(DeleteDC(second));

    FailNextGdiCreation(kGdiBitmap);
    FailNthGdiCreation(0);
    HBITMAP kept = CreateBitmap(1, 1, 1, 1, nullptr);
    EXPECT_NE(kept, nullptr) << "turning the count off drops pending failures";
    EXPECT_TRUE(DeleteObject(kept));

    // A sweep: each creation of a band's sequence fails in turn and nothing leaks.
    auto sequence = [&](bool *complete) {
        // The sequence carries on after a failure and then deletes whatever was made, so each of
        // the four positions can fail. The recorder is discarded with DeleteDC, since it was never
        // closed.
        HDC mf = CreateMetaFileA(nullptr);
        HPALETTE pal = MakePalette({0x000000, 0xFFFFFF});
        HDC memDc = CreateCompatibleDC(ref);
        HBITMAP b = CreateCompatibleBitmap(ref, 8, 8);
        *complete = mf && pal && memDc && b;
        if (b) DeleteObject(b);
        if (memDc) DeleteDC(memDc);
        if (pal) DeleteObject(pal);
        if (mf) DeleteDC(mf);
    };
    int64_t before = GdiCreationsMade();
    bool complete = false;
    // A run without failures comes first and measures how many creations there are, which sets the
    // range of the sweep.
    sequence(&complete);
    ASSERT_TRUE(complete);
    int64_t count = GdiCreationsMade() - before;
    EXPECT_EQ(count, 4);
    for (uint32_t nth = 1; nth <= uint32_t(count); nth++) {
        int64_t live = LiveGdiObjects();
        // Counting starts when the failure is armed, so nth = 1 hits the metafile and nth = 4 the
        // bitmap.
        FailNthGdiCreation(nth);
        sequence(&complete);
        EXPECT_FALSE(complete) << "creation " << nth;
        EXPECT_EQ(LiveGdiObjects(), live);
    }
    sequence(&complete);
    EXPECT_TRUE(complete) << "a count fires once";
    // Only ref itself may still be alive on top of the fixture's starting count.
    EXPECT_EQ(LiveReferenceDCs(), references_ + 1);
    EXPECT_TRUE(DeleteDC(ref));
}

// Each thread makes its own metafile, palette and target, and all of them share one reference DC.
// This exercises the handle lookups and the live counts from several threads at once.
TEST_F(PlatformGdiObjects, ImportsOnSeveralThreadsAtOnce)
{
    HDC ref = Reference(8);
    // Results are reported through ok, so the main thread does the checking after the join.
    auto work = [ref](int seed, bool *ok) {
        *ok = true;
        TestDib dib = MakeDib(8, 16, 16, GreyRamp(256));
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) dib.Set(x, y, uint32_t((x * y + seed) & 0xFF));
        for (int round = 0; round < 40; round++) {
            HDC mf = CreateMetaFileA(nullptr);
            HPALETTE pal = MakePalette(GreyRamp(256));
            SelectPalette(mf, pal, TRUE);
            RealizePalette(mf);
            MemoryTarget t = CompatibleTarget(ref, 7, 5);
            SelectPalette(t.dc, pal, TRUE);
            *ok &= StretchDIBits(t.dc, 0, 0, 7, 5, 0, 0, 16, 16, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS, SRCCOPY) ==
                   16;
            *ok &= BitBlt(mf, 0, round, 7, 5, t.dc, 0, 0, SRCCOPY) == TRUE;
            // The shared stock palette goes back in before the thread deletes its own.
            SelectPalette(t.dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), TRUE);
            t.Release();
            SelectPalette(mf, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), TRUE);
            DeleteObject(pal);
            // The size test that follows works because the blit's 8-bit DIB carries a full table
            // of 256 x 4 = 1024 bytes, so a metafile that lost the blit record's contents would be
            // smaller than that without the palette's share.
            HMETAFILE hmf = CloseMetaFile(mf);
            *ok &= hmf != nullptr && GetMetaFileBitsEx(hmf, 0, nullptr) > 1024;
            DeleteMetaFile(hmf);
        }
    };
    // Every thread writes its own element, so the flags need no lock.
    bool ok[4] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++) threads.emplace_back(work, i, &ok[i]);
    // All threads must have finished before the flags are read and before ref, which they use, is
    // deleted.
    for (std::thread &t : threads) t.join();
    for (bool b : ok) EXPECT_TRUE(b);
    EXPECT_TRUE(DeleteDC(ref));
}

} // namespace
