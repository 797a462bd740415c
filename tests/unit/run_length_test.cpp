// The run-length strip driver on files of bare strip data: band heights and the
// last partial band, rows bottom-up with zero padding, red and blue exchanged,
// strips read from their own offsets, rows that straddle the read window's end
// at every byte, rows longer than the window, files that end inside a row,
// too few strips, FillOrder 2, the refusals before any work, scaled band limits.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/context.h"
#include "core/result_codes.h"
#include "decode/run_length.h"
#include "filter/filter.h"
#include "output/color_table.h"
#include "platform/portable/testing.h"
#include "tests/fixtures/encoders.h"
#include "tests/fixtures/filter_setup.h"
#include "tests/fixtures/images.h"
#include "tests/unit/import_harness.h"

namespace {

const uint32_t kPackBits = 32773, kModifiedHuffman = 2;

struct DriverSetup {
    uint32_t width = 0, length = 0, bitsPerPixel = 8, compression = kPackBits, rowsPerStrip = 0;
    bool reverseBits = false;
    // Scaling (zoom 1/1, 96 dpi image and device unless set).
    bool scale = false;
    uint32_t scaledRowBytes = 0, zoomNum = 1;
};

struct Outcome {
    uint16_t rc = 0;
    std::vector<harness::DrawnBand> bands; // unscaled
    std::vector<harness::BlitBand> blits;  // scaled
};

std::string TempFile(const std::vector<uint8_t> &bytes)
{
    static const std::string dir = MakeTempDir("quill-run-length");
    static int n = 0;
    std::string path = dir + "/strips" + std::to_string(n++) + ".bin";
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
}

// Runs DecodeRunLengthStrips over a file of strip data at the given offsets,
// recording into a fresh metafile; checks that nothing it made is left over.
Outcome RunDriver(const std::vector<uint8_t> &file, std::vector<uint32_t> offsets, const DriverSetup &s)
{
    EnsureFilterLoaded();
    Outcome o;
    ReferenceDeviceSettings device{96, 96, 1, 32};
    HDC hdcRef = CreateReferenceDC(&device);
    ImportContext ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.hFile = CreateFileA(TempFile(file).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    EXPECT_NE(ctx.hFile, INVALID_HANDLE_VALUE);
    ctx.hdcRef = hdcRef;
    ctx.imageWidth = s.width;
    ctx.imageLength = s.length;
    ctx.bitsPerPixel = s.bitsPerPixel;
    ctx.samplesPerPixel = s.bitsPerPixel == 24 ? 3 : 1;
    ctx.bitsPerSample = s.bitsPerPixel == 24 ? 8 : s.bitsPerPixel;
    ctx.rowBytes = (uint32_t)(((uint64_t)s.bitsPerPixel * s.width + 7) / 8);
    ctx.dibBitsPerPixel = ctx.bitsPerPixel;
    ctx.dibRowBytes = ctx.rowBytes;
    ctx.photometric = s.bitsPerPixel == 24 ? 2 : 0;
    ctx.compression = s.compression;
    ctx.rowsPerStrip = s.rowsPerStrip ? s.rowsPerStrip : s.length;
    ctx.stripOffsets = offsets.data();
    ctx.stripCount = (uint32_t)offsets.size();
    ctx.reverseBits = s.reverseBits;
    ctx.xDpi = ctx.yDpi = 96;
    if (s.scale) {
        ctx.options = kOptionScale;
        ctx.devDpiX = ctx.devDpiY = 96;
        ctx.zoomNum = s.zoomNum;
        ctx.zoomDen = 1;
        ctx.scaledWidth = s.width;
        ctx.devBitsPerPixel = s.bitsPerPixel == 1 ? 1 : 24;
        ctx.scaledRowBytes = s.scaledRowBytes;
    }
    EXPECT_EQ(BuildColorTable(&ctx), TIF_OK);
    ctx.hdcMeta = CreateMetaFileA(NULL);
    int64_t blocks = LiveHeapBlocks();
    o.rc = DecodeRunLengthStrips(&ctx);
    EXPECT_EQ(LiveHeapBlocks(), blocks) << "the work buffer is freed";
    HMETAFILE mf = CloseMetaFile(ctx.hdcMeta);
    std::vector<MetafileRecord> records = harness::Records(harness::MetafileBytes(mf));
    DeleteMetaFile(mf);
    o.bands = harness::StretchDibBands(records);
    o.blits = harness::DibBitBltBands(records);
    if (ctx.hPalette)
        DeleteObject(ctx.hPalette);
    HeapFree(filterHeap, 0, ctx.bitmapInfo);
    CloseHandle(ctx.hFile);
    DeleteDC(hdcRef);
    return o;
}

// A file of junk, then the strips in reverse order, each followed by bytes
// that would fail as a row: only each strip's own offset leads to its rows.
std::vector<uint8_t> StripFile(const std::vector<std::vector<uint8_t>> &strips, std::vector<uint32_t> *offsets)
{
    const std::vector<uint8_t> junk = {0xFD, 0x01, 0xFD, 0x7F, 0x00, 0x00, 0x00};
    std::vector<uint8_t> file(8, 0xFD);
    offsets->assign(strips.size(), 0);
    for (size_t i = strips.size(); i-- > 0;) {
        (*offsets)[i] = (uint32_t)file.size();
        file.insert(file.end(), strips[i].begin(), strips[i].end());
        file.insert(file.end(), junk.begin(), junk.end());
    }
    return file;
}

std::vector<std::vector<uint8_t>> EncodeStrips(const TestImage &img, uint32_t rowsPerStrip, const StripEncoder &encode)
{
    uint32_t rowBytes = img.RowBytes();
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t top = 0; top < img.height; top += rowsPerStrip) {
        uint32_t rows = std::min(rowsPerStrip, img.height - top);
        std::vector<uint8_t> data(img.pixels.begin() + (size_t)top * rowBytes,
                                  img.pixels.begin() + (size_t)(top + rows) * rowBytes);
        strips.push_back(encode(data, rowBytes, img.width, rows));
    }
    return strips;
}

// PackBits that codes every byte as a literal of one: twice the row's size,
// longer than any encoder that looks for runs would write.
std::vector<uint8_t> OneByteLiterals(const std::vector<uint8_t> &rows, uint32_t, uint32_t, uint32_t)
{
    std::vector<uint8_t> out;
    for (uint8_t b : rows) {
        out.push_back(0x00);
        out.push_back(b);
    }
    return out;
}

// The band rows must be the image's rows (blue, green, red for 24 bits), each
// padded with zeros to its stride, bands abutting from row 0 down.
void ExpectBandsHoldImage(const std::vector<harness::DrawnBand> &bands, const TestImage &img, uint32_t rowsDrawn)
{
    uint32_t rowBytes = img.RowBytes();
    uint32_t top = 0;
    for (size_t b = 0; b < bands.size(); b++) {
        const harness::DrawnBand &band = bands[b];
        ASSERT_EQ(band.yDst, (int)top) << "band " << b;
        ASSERT_EQ(band.bits.size(), (size_t)band.height * band.Stride()) << "band " << b;
        for (uint32_t i = 0; i < (uint32_t)band.height; i++) {
            const uint8_t *got = band.Row(i);
            std::vector<uint8_t> want(img.pixels.begin() + (size_t)(top + i) * rowBytes,
                                      img.pixels.begin() + (size_t)(top + i + 1) * rowBytes);
            if (img.BitsPerPixel() == 24)
                for (uint32_t k = 0; k + 2 < rowBytes; k += 3)
                    std::swap(want[k], want[k + 2]);
            want.resize(band.Stride(), 0);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), got)) << "image row " << top + i;
        }
        top += (uint32_t)band.height;
    }
    EXPECT_EQ(top, rowsDrawn);
}

std::vector<int> Heights(const std::vector<harness::DrawnBand> &bands)
{
    std::vector<int> h;
    for (const harness::DrawnBand &b : bands)
        h.push_back(b.height);
    return h;
}

std::vector<int> Repeated(int value, size_t n, std::vector<int> tail = {})
{
    std::vector<int> v(n, value);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

TEST(RunLengthDriver, DecodesImagesIntoBandsBottomUp)
{
    struct Case {
        const char *name;
        uint32_t width, length, bits, photometric, compression, rowsPerStrip;
        bool fillOrder2;
        std::vector<int> bandHeights;
        StripEncoder encoder; // null: the fixture encoder of the compression
    };
    const Case cases[] = {
        // stride 216: 50000 / 216 = 231 rows a band
        {"fax page 1728 x 2200", 1728, 2200, 1, 0, kModifiedHuffman, 0, false, Repeated(231, 9, {121}), nullptr},
        {"fax page in strips, FillOrder 2", 1728, 300, 1, 0, kModifiedHuffman, 64, true, {231, 69}, nullptr},
        {"MH odd width", 33, 40, 1, 0, kModifiedHuffman, 7, false, {40}, nullptr},
        // stride 1000: 50, 50 and a last band of 20
        {"8-bit 1000 x 120", 1000, 120, 8, 1, kPackBits, 7, false, {50, 50, 20}, nullptr},
        {"8-bit just below 50000", 1000, 49, 8, 1, kPackBits, 0, false, {49}, nullptr},
        {"8-bit exactly 50000", 1000, 50, 8, 1, kPackBits, 0, false, {50}, nullptr},
        {"8-bit one more row", 1000, 51, 8, 1, kPackBits, 0, true, {50, 1}, nullptr},
        {"1-bit PackBits, padded rows", 33, 20, 1, 1, kPackBits, 3, true, {20}, nullptr},
        {"4-bit PackBits, padded rows", 9, 30, 4, 1, kPackBits, 4, false, {30}, nullptr},
        {"24-bit PackBits", 33, 21, 24, 2, kPackBits, 5, false, {21}, nullptr},
        // stride 3000: 16 rows a band
        {"24-bit PackBits in bands", 1000, 40, 24, 2, kPackBits, 3, true, {16, 16, 8}, nullptr},
        // stride 50004 exceeds a band: bands of one row, rows longer than 50000 coded bytes
        {"24-bit rows wider than a band", 16667, 3, 24, 2, kPackBits, 2, false, {1, 1, 1}, OneByteLiterals},
        {"8-bit rows of 60000 coded bytes", 30000, 4, 8, 1, kPackBits, 0, false, {1, 1, 1, 1}, OneByteLiterals},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestImage img = MakeTestImage(c.width, c.length, c.bits == 24 ? 8 : c.bits, c.bits == 24 ? 3 : 1,
                                      c.photometric, c.width + c.length);
        StripEncoder encode = c.encoder ? c.encoder
                              : c.compression == kPackBits ? StripEncoder(EncodePackBits)
                                                            : StripEncoder(EncodeModifiedHuffman);
        std::vector<std::vector<uint8_t>> strips = EncodeStrips(img, c.rowsPerStrip ? c.rowsPerStrip : c.length, encode);
        if (c.fillOrder2)
            for (auto &strip : strips)
                for (uint8_t &b : strip)
                    b = ReverseByte(b);
        std::vector<uint32_t> offsets;
        std::vector<uint8_t> file = StripFile(strips, &offsets);
        DriverSetup s;
        s.width = c.width;
        s.length = c.length;
        s.bitsPerPixel = c.bits;
        s.compression = c.compression;
        s.rowsPerStrip = c.rowsPerStrip;
        s.reverseBits = c.fillOrder2;
        Outcome o = RunDriver(file, offsets, s);
        ASSERT_EQ(o.rc, TIF_OK);
        EXPECT_EQ(Heights(o.bands), c.bandHeights);
        ExpectBandsHoldImage(o.bands, img, c.length);
    }
}

// The straddle images: filler rows that bring the target row near the window's
// end, and a first row with detail that grows with k, moving every later row
// by at most a byte per step.
struct Straddle {
    const char *name;
    uint32_t compression, width, bits;
    uint32_t fillerRows; // rows between the first and the target row
    std::function<void(TestImage &, uint32_t k)> firstRow;
    std::function<void(TestImage &, uint32_t y, bool target)> otherRow;
};

void SetBit(TestImage &img, uint32_t x, uint32_t y)
{
    img.pixels[(size_t)y * img.RowBytes() + x / 8] |= (uint8_t)(0x80 >> (x % 8));
}

std::vector<uint8_t> RowOf(const TestImage &img, uint32_t y)
{
    return std::vector<uint8_t>(img.pixels.begin() + (size_t)y * img.RowBytes(),
                                img.pixels.begin() + (size_t)(y + 1) * img.RowBytes());
}

TEST(RunLengthDriver, RowStraddlingTheWindowEndDecodesAsInside)
{
    const Straddle cases[] = {
        // filler rows are literals of 1008 coded bytes; the target row mixes
        // a literal with repeats of 37
        {"PackBits", kPackBits, 1000, 8, 49,
         [](TestImage &img, uint32_t k) {
             for (uint32_t x = 0; x < k && x < 1000; x++)
                 img.pixels[x] = (uint8_t)(x % 2 ? 0x10 : 0x20);
         },
         [](TestImage &img, uint32_t y, bool target) {
             uint8_t *row = img.pixels.data() + (size_t)y * img.RowBytes();
             for (uint32_t x = 0; x < 1000; x++)
                 row[x] = (uint8_t)(!target ? x * 7 + y : x < 10 ? x * 3 : x / 37);
         }},
        // filler rows alternate single pixels (4500 coded bytes); the target row
        // has isolated black pixels and a black run with a make-up code
        {"Modified Huffman", kModifiedHuffman, 8000, 1, 11,
         [](TestImage &img, uint32_t k) {
             // single black pixels 2 or 3 apart: 9 or 7 bits each
             uint32_t spacing = 2 + k % 2;
             for (uint32_t i = 0, x = 1; i < k / 2 && x < 8000; i++, x += spacing)
                 SetBit(img, x, 0);
         },
         [](TestImage &img, uint32_t y, bool target) {
             for (uint32_t x = 0; x < 8000; x++)
                 if (!target ? x % 2 == 1 : (x >= 100 && x < 2000) || x % 97 == 3)
                     SetBit(img, x, y);
         }},
    };
    for (const Straddle &c : cases) {
        SCOPED_TRACE(c.name);
        StripEncoder encode = c.compression == kPackBits ? StripEncoder(EncodePackBits)
                                                         : StripEncoder(EncodeModifiedHuffman);
        const uint32_t target = 1 + c.fillerRows, rows = target + 3;
        TestImage img = MakeTestImage(c.width, rows, c.bits, 1, 0);
        std::fill(img.pixels.begin(), img.pixels.end(), 0);
        for (uint32_t y = 1; y < rows; y++)
            c.otherRow(img, y, y == target);
        const uint32_t rowBytes = img.RowBytes();
        uint32_t fillerLength = 0;
        for (uint32_t y = 1; y < target; y++)
            fillerLength += (uint32_t)encode(RowOf(img, y), rowBytes, c.width, 1).size();
        const uint32_t targetLength = (uint32_t)encode(RowOf(img, target), rowBytes, c.width, 1).size();
        std::set<uint32_t> straddled; // offsets into the target row at which the window ended
        for (uint32_t k = 0; k < 2 * c.width && straddled.size() <= targetLength; k++) {
            std::fill(img.pixels.begin(), img.pixels.begin() + rowBytes, 0);
            c.firstRow(img, k);
            uint32_t start = (uint32_t)encode(RowOf(img, 0), rowBytes, c.width, 1).size() + fillerLength;
            if (start > kReadWindowSize || start + targetLength < kReadWindowSize)
                continue;
            uint32_t at = kReadWindowSize - start;
            if (straddled.count(at))
                continue;
            straddled.insert(at);
            SCOPED_TRACE("window ends " + std::to_string(at) + " bytes into the row");
            std::vector<uint32_t> offsets;
            std::vector<uint8_t> file = StripFile(EncodeStrips(img, rows, encode), &offsets);
            DriverSetup s;
            s.width = c.width;
            s.length = rows;
            s.bitsPerPixel = c.bits;
            s.compression = c.compression;
            Outcome o = RunDriver(file, offsets, s);
            ASSERT_EQ(o.rc, TIF_OK);
            ExpectBandsHoldImage(o.bands, img, rows);
        }
        ASSERT_GT(targetLength, 8u);
        for (uint32_t at = 0; at <= targetLength; at++)
            EXPECT_TRUE(straddled.count(at)) << "no case ends the window " << at << " bytes into the row";
    }
}

TEST(RunLengthDriver, FileEndingInsideARowOutputsTheBandsBefore)
{
    struct Case {
        const char *name;
        uint32_t compression, width, bits, cutRow; // cut inside this row's coded bytes
        size_t bandsDrawn;
    };
    // 120 rows of a stride of 1000 bytes: bands of 50 rows.
    const Case cases[] = {
        {"PackBits, cut in the first band", kPackBits, 1000, 8, 20, 0},
        {"PackBits, cut in the second band", kPackBits, 1000, 8, 70, 1},
        {"PackBits, cut in the last row", kPackBits, 1000, 8, 119, 2},
        {"MH, cut in the second band", kModifiedHuffman, 8000, 1, 60, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t rows = 120;
        TestImage img = MakeTestImage(c.width, rows, c.bits, 1, 0, 5);
        StripEncoder encode = c.compression == kPackBits ? StripEncoder(EncodePackBits)
                                                         : StripEncoder(EncodeModifiedHuffman);
        uint32_t rowBytes = img.RowBytes();
        std::vector<uint8_t> head(img.pixels.begin(), img.pixels.begin() + (size_t)c.cutRow * rowBytes);
        std::vector<uint8_t> row(img.pixels.begin() + (size_t)c.cutRow * rowBytes,
                                 img.pixels.begin() + (size_t)(c.cutRow + 1) * rowBytes);
        size_t cutAt = encode(head, rowBytes, c.width, c.cutRow).size() + encode(row, rowBytes, c.width, 1).size() / 2;
        std::vector<uint8_t> strip = encode(img.pixels, rowBytes, c.width, rows);
        std::vector<uint8_t> file(8, 0);
        file.insert(file.end(), strip.begin(), strip.begin() + (std::ptrdiff_t)cutAt);
        DriverSetup s;
        s.width = c.width;
        s.length = rows;
        s.bitsPerPixel = c.bits;
        s.compression = c.compression;
        Outcome o = RunDriver(file, {8}, s);
        EXPECT_EQ(o.rc, TIF_ERR_FORMAT);
        ASSERT_EQ(o.bands.size(), c.bandsDrawn);
        ExpectBandsHoldImage(o.bands, img, (uint32_t)o.bands.size() * 50);
    }
}

TEST(RunLengthDriver, MalformedRowsFailAfterTheBandsBefore)
{
    // 8-bit, width 4, 60 rows a band of 60: rows 0-1 fine, row 2 a repeat of 5.
    std::vector<uint8_t> good = {0x03, 1, 2, 3, 4};
    struct Case {
        const char *name;
        std::vector<uint8_t> bad;
    };
    const Case cases[] = {
        {"repeat past the row's end", {0xFC, 9}},
        {"literal past the row's end", {0x04, 1, 2, 3, 4, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file(4, 0);
        for (int i = 0; i < 2; i++)
            file.insert(file.end(), good.begin(), good.end());
        file.insert(file.end(), c.bad.begin(), c.bad.end());
        file.insert(file.end(), good.begin(), good.end());
        DriverSetup s;
        s.width = 4;
        s.length = 4;
        Outcome o = RunDriver(file, {4}, s);
        EXPECT_EQ(o.rc, TIF_ERR_FORMAT);
        EXPECT_TRUE(o.bands.empty());
    }
    // An invalid Modified Huffman code: twelve 0 bits where a white run begins.
    DriverSetup mh;
    mh.width = 8;
    mh.length = 2;
    mh.bitsPerPixel = 1;
    mh.compression = kModifiedHuffman;
    Outcome o = RunDriver({0x98, 0x00, 0x00}, {0}, mh); // white 8; then 0000 0000 0000 ...
    EXPECT_EQ(o.rc, TIF_ERR_FORMAT);
}

TEST(RunLengthDriver, TooFewStripsEndTheImageWithoutError)
{
    // 10 rows in strips of 3, but only two strips: six rows are drawn, one band.
    TestImage img = MakeTestImage(40, 10, 8, 1, 1, 3);
    std::vector<std::vector<uint8_t>> strips = EncodeStrips(img, 3, EncodePackBits);
    strips.resize(2);
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> file = StripFile(strips, &offsets);
    DriverSetup s;
    s.width = 40;
    s.length = 10;
    s.rowsPerStrip = 3;
    Outcome o = RunDriver(file, offsets, s);
    ASSERT_EQ(o.rc, TIF_OK);
    ASSERT_EQ(Heights(o.bands), std::vector<int>{6});
    ExpectBandsHoldImage(o.bands, img, 6);
}

TEST(RunLengthDriver, StripOffsetsThatCannotBeReadFail)
{
    struct Case {
        const char *name;
        uint32_t offset;
    };
    const Case cases[] = {
        {"at the end of the file", 6},
        {"beyond the end of the file", 100},
        {"beyond 2^31", 0x80000000u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DriverSetup s;
        s.width = 2;
        s.length = 1;
        EXPECT_EQ(RunDriver({0xFF, 1, 0xFF, 1, 0xFF, 1}, {c.offset}, s).rc, TIF_ERR_FORMAT);
    }
}

// Refusals come before any work; a claim of wide rows in a file of 4 bytes
// sizes only its band: the read window is no larger than the file.
TEST(RunLengthDriver, RefusesBeforeAnyWorkAndSizesTheWindowByTheFile)
{
    EnsureFilterLoaded();
    struct Case {
        const char *name;
        uint32_t compression, bitsPerPixel, width;
        uint16_t rc;
        bool refusedBeforeWork; // else: at most one band row and the least window
    };
    const Case cases[] = {
        {"Modified Huffman of 4 bits", kModifiedHuffman, 4, 16, TIF_ERR_FORMAT, true},
        {"Modified Huffman of 8 bits", kModifiedHuffman, 8, 16, TIF_ERR_FORMAT, true},
        {"Modified Huffman of 24 bits", kModifiedHuffman, 24, 16, TIF_ERR_FORMAT, true},
        {"stride beyond 32 bits", kPackBits, 8, 0xFFFFFFFEu, TIF_ERR_LOCK, true},
        // a window for the longest coding of these rows would take 200 MB
        {"PackBits rows of 100 MB", kPackBits, 8, 100000000u, TIF_ERR_FORMAT, false},
        {"PackBits rows of 2 GiB: the band is more than a heap grants", kPackBits, 8, 0x80000000u, TIF_ERR_LOCK,
         false},
    };
    std::string path = TempFile({0x00, 0x01, 0x02, 0x03});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t offsets[1] = {0};
        ImportContext ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.hFile = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        ctx.compression = c.compression;
        ctx.bitsPerPixel = c.bitsPerPixel;
        ctx.imageWidth = c.width;
        ctx.imageLength = ctx.rowsPerStrip = 4;
        ctx.rowBytes = (uint32_t)(((uint64_t)c.bitsPerPixel * c.width + 7) / 8);
        ctx.dibBitsPerPixel = ctx.bitsPerPixel;
        ctx.dibRowBytes = ctx.rowBytes;
        ctx.stripOffsets = offsets;
        ctx.stripCount = 1;
        const int64_t allocations = HeapAllocationsMade(), blocks = LiveHeapBlocks();
        ResetPeakHeapBytes();
        const int64_t live = PeakHeapBytes();
        EXPECT_EQ(DecodeRunLengthStrips(&ctx), c.rc);
        if (c.refusedBeforeWork) {
            EXPECT_EQ(HeapAllocationsMade(), allocations) << "nothing allocated";
            EXPECT_EQ(SetFilePointer(ctx.hFile, 0, NULL, FILE_CURRENT), 0u) << "nothing read";
        } else {
            EXPECT_LE(PeakHeapBytes() - live, (int64_t)ctx.rowBytes + 50000);
        }
        EXPECT_EQ(LiveHeapBlocks(), blocks);
        CloseHandle(ctx.hFile);
    }
}

TEST(RunLengthDriver, WorkBufferThatCannotBeHadIsALockFailure)
{
    EnsureFilterLoaded();
    std::vector<uint8_t> file = {0xFF, 7};
    uint32_t offsets[1] = {0};
    ImportContext ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.hFile = CreateFileA(TempFile(file).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ctx.compression = kPackBits;
    ctx.bitsPerPixel = 8;
    ctx.imageWidth = 2;
    ctx.imageLength = ctx.rowsPerStrip = 1;
    ctx.rowBytes = 2;
    ctx.dibBitsPerPixel = 8;
    ctx.dibRowBytes = 2;
    ctx.stripOffsets = offsets;
    ctx.stripCount = 1;
    int64_t blocks = LiveHeapBlocks();
    FailNthHeapAllocation(1);
    EXPECT_EQ(DecodeRunLengthStrips(&ctx), TIF_ERR_LOCK);
    ClearFailureInjection();
    EXPECT_EQ(LiveHeapBlocks(), blocks);
    CloseHandle(ctx.hFile);
}

TEST(RunLengthDriver, ScaledBandsKeepToTheDeviceLimit)
{
    struct Case {
        const char *name;
        uint32_t scaledRowBytes, zoomNum;
        uint16_t rc;
        std::vector<int> heights; // device rows of each band (zoom 1/1: image rows)
    };
    const Case cases[] = {
        // 60000 / 2400 = 25 rows, below the 50 of the unscaled band
        {"limit below the band height", 2400, 1, TIF_OK, {25, 25, 25, 25, 20}},
        {"limit above the band height", 600, 1, TIF_OK, {50, 50, 20}},
        // a device row above 60000 bytes: bands of one row
        {"limit of zero rows", 60004, 1, TIF_OK, Repeated(1, 120)},
        {"no scale numerator", 2400, 0, TIF_ERR_EXCEPTION, {}},
    };
    TestImage img = MakeTestImage(1000, 120, 8, 1, 1, 9);
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> file = StripFile(EncodeStrips(img, 120, EncodePackBits), &offsets);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DriverSetup s;
        s.width = 1000;
        s.length = 120;
        s.scale = true;
        s.scaledRowBytes = c.scaledRowBytes;
        s.zoomNum = c.zoomNum;
        Outcome o = RunDriver(file, offsets, s);
        ASSERT_EQ(o.rc, c.rc);
        std::vector<int> heights;
        for (const harness::BlitBand &b : o.blits)
            heights.push_back(b.height);
        EXPECT_EQ(heights, c.heights);
    }
}

} // namespace
