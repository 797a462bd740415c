// OutputBand against the portable GDI layer: the records each band leaves in a
// real metafile recording (place, size, DIB header and bits), the scaled band
// bookkeeping, the monochrome and colour paths told apart by their pixels, and
// the clean-up when a band's GDI objects cannot be made. Also ReverseBandBits.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/context.h"
#include "core/result_codes.h"
#include "filter/filter.h"
#include "host/preview/wmf_player.h"
#include "output/band_output.h"
#include "output/color_table.h"
#include "platform/portable/testing.h"
#include "tests/fixtures/filter_setup.h"

namespace {

enum : uint16_t { kMetaStretchDib = 0x0F43, kMetaDibBitBlt = 0x0940 };

struct Record {
    uint16_t function;
    std::vector<uint8_t> params;
    int16_t I16(size_t at) const
    {
        int16_t v = 0;
        if (at + 2 <= params.size())
            memcpy(&v, &params[at], 2);
        return v;
    }
    uint32_t U32(size_t at) const
    {
        uint32_t v = 0;
        if (at + 4 <= params.size())
            memcpy(&v, &params[at], 4);
        return v;
    }
};

// The records of a memory metafile, through the host's parser, which also
// checks the header and every record size.
std::vector<Record> ParseRecords(const std::vector<uint8_t> &bytes)
{
    MetafileHeader header;
    std::vector<MetafileRecord> parsed;
    std::string error;
    EXPECT_TRUE(ParseMetafile(bytes.data(), bytes.size(), &header, &parsed, &error)) << error;
    EXPECT_EQ(header.type, 1);
    EXPECT_EQ(header.version, 0x0300);
    std::vector<Record> records;
    for (const MetafileRecord &r : parsed)
        if (r.function != 0)
            records.push_back({r.function, r.params});
    return records;
}

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream &operator<<(std::ostream &os, const Rgb &c)
{
    return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

// A DIB as a record carries it: header, masks or colour table, bits.
struct Dib {
    BITMAPINFOHEADER h = {};
    std::vector<Rgb> colors;
    std::vector<uint8_t> bits;

    Rgb Pixel(uint32_t x, uint32_t y) const // y counted from the top
    {
        uint32_t height = (uint32_t)(h.biHeight < 0 ? -h.biHeight : h.biHeight);
        uint32_t row = h.biHeight < 0 ? y : height - 1 - y;
        size_t stride = (((size_t)h.biWidth * h.biBitCount + 31) / 32) * 4;
        size_t at = row * stride;
        if (h.biBitCount <= 8) {
            size_t bit = (size_t)x * h.biBitCount;
            if (at + bit / 8 >= bits.size())
                return {1, 2, 3};
            uint32_t index = (bits[at + bit / 8] >> (8 - h.biBitCount - bit % 8)) & ((1u << h.biBitCount) - 1);
            return index < colors.size() ? colors[index] : Rgb{1, 2, 3};
        }
        size_t bytes = h.biBitCount / 8;
        at += x * bytes;
        if (at + bytes > bits.size())
            return {1, 2, 3};
        return {bits[at + 2], bits[at + 1], bits[at]};
    }
};

Dib ReadDib(const Record &r, size_t at)
{
    Dib dib;
    if (at + 40 > r.params.size()) {
        ADD_FAILURE() << "record too short for a DIB";
        return dib;
    }
    memcpy(&dib.h, &r.params[at], 40);
    at += 40;
    if (dib.h.biCompression == BI_BITFIELDS)
        at += 12;
    uint32_t entries = dib.h.biClrUsed != 0 ? dib.h.biClrUsed : (dib.h.biBitCount <= 8 ? 1u << dib.h.biBitCount : 0);
    for (uint32_t i = 0; i < entries && at + 4 <= r.params.size(); i++, at += 4)
        dib.colors.push_back({r.params[at + 2], r.params[at + 1], r.params[at]});
    if (at <= r.params.size())
        dib.bits.assign(r.params.begin() + (ptrdiff_t)at, r.params.end());
    return dib;
}

// META_STRETCHDIB: rop, usage, hSrc, wSrc, ySrc, xSrc, hDst, wDst, yDst, xDst, DIB.
struct StretchDib {
    int16_t srcHeight, srcWidth, srcY, srcX, height, width, y, x;
    Dib dib;
};
StretchDib ReadStretchDib(const Record &r)
{
    EXPECT_EQ(r.U32(0), SRCCOPY);
    EXPECT_EQ(r.I16(4), (int16_t)DIB_RGB_COLORS);
    return {r.I16(6), r.I16(8), r.I16(10), r.I16(12), r.I16(14), r.I16(16), r.I16(18), r.I16(20), ReadDib(r, 22)};
}

// META_DIBBITBLT with a source: rop, ySrc, xSrc, h, w, yDst, xDst, DIB.
struct DibBitBlt {
    int16_t srcY, srcX, height, width, y, x;
    Dib dib;
};
DibBitBlt ReadDibBitBlt(const Record &r)
{
    EXPECT_EQ(r.U32(0), SRCCOPY);
    return {r.I16(4), r.I16(6), r.I16(8), r.I16(10), r.I16(12), r.I16(14), ReadDib(r, 16)};
}

std::vector<Record> Only(const std::vector<Record> &records, uint16_t function)
{
    std::vector<Record> out;
    for (const Record &r : records)
        if (r.function == function)
            out.push_back(r);
    return out;
}

struct BandSetup {
    uint32_t bitsPerPixel = 8;
    uint32_t width = 4;
    uint32_t length = 4;
    ReferenceDeviceSettings device = {96, 96, 1, 32};
    bool scale = false;
    uint32_t xDpi = 96, yDpi = 96;
    uint32_t zoomNum = 1, zoomDen = 1;
    std::vector<uint32_t> colorMap; // set: a palette image
};

class BandOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureFilterLoaded();
        ClearFailureInjection();
        gdiObjects = LiveGdiObjects();
        heapBlocks = LiveHeapBlocks();
    }
    void TearDown() override
    {
        ClearFailureInjection();
        Release();
        EXPECT_EQ(LiveGdiObjects(), gdiObjects);
        EXPECT_EQ(LiveHeapBlocks(), heapBlocks);
    }

    // A context as the driver leaves it before the first band: colour table
    // built, recording open, scaling values set up.
    void Begin(const BandSetup &s)
    {
        Release();
        memset(&ctx, 0, sizeof ctx);
        hdcRef = CreateReferenceDC(&s.device);
        ASSERT_NE(hdcRef, nullptr);
        ctx.hFile = INVALID_HANDLE_VALUE;
        ctx.hdcRef = hdcRef;
        ctx.imageWidth = s.width;
        ctx.imageLength = s.length;
        ctx.bitsPerPixel = s.bitsPerPixel;
        ctx.rowBytes = (s.bitsPerPixel * s.width + 7) / 8;
        ctx.dibBitsPerPixel = ctx.bitsPerPixel;
        ctx.dibRowBytes = ctx.rowBytes;
        ctx.photometric = s.bitsPerPixel == 24 ? 2 : 1;
        ctx.compression = 1;
        ctx.xDpi = s.xDpi;
        ctx.yDpi = s.yDpi;
        colorMap = s.colorMap;
        if (!colorMap.empty()) {
            ctx.photometric = 3;
            ctx.colorMap = colorMap.data();
            ctx.colorMapCount = (uint32_t)colorMap.size();
        }
        ASSERT_EQ(BuildColorTable(&ctx), TIF_OK);
        ctx.hdcMeta = CreateMetaFileA(NULL);
        ASSERT_NE(ctx.hdcMeta, nullptr);
        if (s.scale) {
            ctx.options = kOptionScale;
            ctx.devDpiX = (uint32_t)s.device.dpiX;
            ctx.devDpiY = (uint32_t)s.device.dpiY;
            ctx.zoomNum = s.zoomNum;
            ctx.zoomDen = s.zoomDen;
            uint64_t divisor = (uint64_t)s.xDpi * s.zoomDen;
            uint64_t w = divisor == 0 ? 1 : (uint64_t)ctx.devDpiX * s.width * s.zoomNum / divisor;
            ctx.scaledWidth = w == 0 ? 1 : (uint32_t)w;
            uint32_t c = (uint32_t)(s.device.planes * s.device.bitsPerPixel);
            ctx.devBitsPerPixel = s.bitsPerPixel == 1 || c <= 1 ? 1 : c <= 4 ? 4 : c <= 8 ? 8 : 24;
            ctx.scaledRowBytes = ((ctx.scaledWidth * ctx.devBitsPerPixel + 31) / 8) & ~3u;
        }
    }

    uint32_t Stride() const { return (ctx.rowBytes + 3) & ~3u; }

    // Draws rows of the band given bottom-up, stride bytes each; without rows,
    // a deterministic pattern.
    uint16_t Band(uint32_t top, uint32_t rows, std::vector<uint8_t> bytes = {})
    {
        if (bytes.empty()) {
            bytes.resize((size_t)rows * Stride());
            for (size_t i = 0; i < bytes.size(); i++)
                bytes[i] = (uint8_t)(i * 37 + top * 11 + 5);
        }
        given = bytes;
        band = bytes;
        ctx.bandBits = band.data();
        ctx.bandTop = top;
        ctx.bandRows = rows;
        ctx.bandBytes = (uint32_t)band.size();
        return OutputBand(&ctx);
    }

    std::vector<uint8_t> FinishBytes()
    {
        HMETAFILE hmf = CloseMetaFile(ctx.hdcMeta);
        ctx.hdcMeta = nullptr;
        EXPECT_NE(hmf, nullptr);
        if (!hmf)
            return {};
        std::vector<uint8_t> bytes(GetMetaFileBitsEx(hmf, 0, NULL));
        GetMetaFileBitsEx(hmf, (UINT)bytes.size(), bytes.data());
        DeleteMetaFile(hmf);
        return bytes;
    }
    std::vector<Record> Finish() { return ParseRecords(FinishBytes()); }

    void Release()
    {
        if (ctx.hdcMeta) {
            HMETAFILE hmf = CloseMetaFile(ctx.hdcMeta);
            if (hmf)
                DeleteMetaFile(hmf);
            ctx.hdcMeta = nullptr;
        }
        if (ctx.hPalette)
            DeleteObject(ctx.hPalette);
        ctx.hPalette = nullptr;
        if (ctx.bitmapInfo)
            HeapFree(filterHeap, 0, ctx.bitmapInfo);
        ctx.bitmapInfo = nullptr;
        if (hdcRef)
            DeleteDC(hdcRef);
        hdcRef = nullptr;
    }

    ImportContext ctx = {};
    HDC hdcRef = nullptr;
    std::vector<uint8_t> given; // the band as handed over
    std::vector<uint8_t> band;  // the buffer OutputBand was given
    std::vector<uint32_t> colorMap;
    int64_t gdiObjects = 0;
    int64_t heapBlocks = 0;
};

struct BandRows {
    uint32_t top, rows;
};

// Unscaled, each band is one StretchDIBits at its own rows, carrying exactly its
// bytes, with the DIB header rewritten for it. FillOrder 2 bands arrive already
// in MSB-first order and are drawn as they are.
TEST_F(BandOutput, UnscaledBandIsOneStretchDibAtItsRows)
{
    struct Case {
        const char *name;
        uint32_t bitsPerPixel, width, length;
        uint32_t reverseBits;
        std::vector<BandRows> bands;
    } cases[] = {
        {"1-bit, odd width", 1, 13, 5, 0, {{0, 3}, {3, 2}}},
        {"4-bit", 4, 5, 4, 0, {{0, 1}, {1, 3}}},
        {"8-bit, rows 100 to 149", 8, 10, 150, 0, {{0, 100}, {100, 50}}},
        {"24-bit", 24, 3, 6, 0, {{0, 4}, {4, 2}}},
        {"FillOrder 2 is not reversed again", 8, 6, 4, 1, {{0, 2}, {2, 2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BandSetup s;
        s.bitsPerPixel = c.bitsPerPixel;
        s.width = c.width;
        s.length = c.length;
        Begin(s);
        ctx.reverseBits = c.reverseBits;
        std::vector<std::vector<uint8_t>> drawn;
        for (const BandRows &b : c.bands) {
            ASSERT_EQ(Band(b.top, b.rows), TIF_OK);
            EXPECT_EQ(ctx.bitmapInfo->bmiHeader.biHeight, (LONG)b.rows);
            EXPECT_EQ(ctx.bitmapInfo->bmiHeader.biSizeImage, b.rows * Stride());
            EXPECT_EQ(band, given) << "the band is only read";
            drawn.push_back(given);
        }
        std::vector<Record> records = Finish();
        EXPECT_TRUE(Only(records, kMetaDibBitBlt).empty());
        std::vector<Record> stretches = Only(records, kMetaStretchDib);
        ASSERT_EQ(stretches.size(), c.bands.size());
        for (size_t i = 0; i < c.bands.size(); i++) {
            SCOPED_TRACE("band " + std::to_string(i));
            StretchDib r = ReadStretchDib(stretches[i]);
            int16_t rows = (int16_t)c.bands[i].rows, width = (int16_t)c.width;
            EXPECT_EQ(r.x, 0);
            EXPECT_EQ(r.y, (int16_t)c.bands[i].top);
            EXPECT_EQ(r.width, width);
            EXPECT_EQ(r.height, rows);
            EXPECT_EQ(r.srcX, 0);
            EXPECT_EQ(r.srcY, 0);
            EXPECT_EQ(r.srcWidth, width);
            EXPECT_EQ(r.srcHeight, rows);
            EXPECT_EQ(r.dib.h.biWidth, (LONG)c.width);
            EXPECT_EQ(r.dib.h.biHeight, (LONG)rows);
            EXPECT_EQ(r.dib.h.biBitCount, c.bitsPerPixel);
            EXPECT_EQ(r.dib.h.biSizeImage, drawn[i].size());
            EXPECT_EQ(r.dib.h.biClrUsed, ColorTableEntries(c.bitsPerPixel));
            EXPECT_EQ(r.dib.colors.size(), ColorTableEntries(c.bitsPerPixel));
            ASSERT_GE(r.dib.bits.size(), drawn[i].size());
            EXPECT_TRUE(std::equal(drawn[i].begin(), drawn[i].end(), r.dib.bits.begin())) << "bits as decoded";
        }
    }
}

// Scaled bands start where the band above ended and end at the device row of
// their last image row, so they abut whatever the truncation.
TEST_F(BandOutput, ScaledBandsAbut)
{
    struct Case {
        const char *name;
        uint32_t yDpi, devDpi, zoomNum, zoomDen;
        uint32_t bandRows;
        std::vector<int32_t> bottoms;
    } cases[] = {
        {"300 -> 96 dpi, bands of 100 rows", 300, 96, 1, 1, 100, {32, 64, 96, 128}},
        {"300 -> 96 dpi, bands of 10 rows", 300, 96, 1, 1, 10, {3, 6, 9, 12, 16, 19}},
        {"same resolution keeps the rows", 96, 96, 1, 1, 7, {7, 14, 21}},
        {"zoom 3/2", 96, 96, 3, 2, 3, {4, 9, 13}},
        {"enlarged 72 -> 96 dpi at zoom 2", 72, 96, 2, 1, 5, {13, 26, 40}},
    };
    for (const Case &c : cases) {
        for (uint32_t bitsPerPixel : {1u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + (bitsPerPixel == 1 ? ", monochrome path" : ", colour path"));
            BandSetup s;
            s.bitsPerPixel = bitsPerPixel;
            s.width = 40;
            s.length = c.bandRows * (uint32_t)c.bottoms.size();
            s.device = {(int)c.devDpi, (int)c.devDpi, 1, 32};
            s.scale = true;
            s.xDpi = c.yDpi;
            s.yDpi = c.yDpi;
            s.zoomNum = c.zoomNum;
            s.zoomDen = c.zoomDen;
            Begin(s);
            // Each band one flat colour: alternately black and white when
            // bilevel, greys 10, 50, 90, ... otherwise.
            auto bandColor = [&](size_t i) -> uint32_t {
                if (bitsPerPixel == 1)
                    return i % 2 ? 0xFFFFFF : 0;
                return (uint32_t)(10 + 40 * i) * 0x010101;
            };
            for (size_t i = 0; i < c.bottoms.size(); i++) {
                uint8_t fill = bitsPerPixel == 1 ? (i % 2 ? 0xFF : 0) : (uint8_t)(10 + 40 * i);
                std::vector<uint8_t> bytes((size_t)c.bandRows * Stride(), fill);
                ASSERT_EQ(Band((uint32_t)i * c.bandRows, c.bandRows, bytes), TIF_OK);
                EXPECT_EQ(ctx.scaledBottom, c.bottoms[i]) << "band " << i;
            }
            uint32_t w = ctx.scaledWidth;
            std::vector<uint8_t> wmf = FinishBytes();
            std::vector<Record> records = ParseRecords(wmf);

            // Played back, every device row shows its band: no gap, no overlap.
            Raster raster;
            std::string error;
            uint32_t height = (uint32_t)c.bottoms.back() + 2;
            ASSERT_TRUE(PlayMetafile(wmf.data(), wmf.size(), w + 2, height, &raster, &error)) << error;
            for (uint32_t y = 0, b = 0; y < height; y++) {
                while (b < c.bottoms.size() && (int32_t)y >= c.bottoms[b])
                    b++;
                uint32_t expected = b < c.bottoms.size() ? bandColor(b) : 0xFFFFFF;
                for (uint32_t x = 0; x < w + 2; x++)
                    ASSERT_EQ(raster.At(x, y), x < w ? expected : 0xFFFFFFu) << x << ", " << y;
            }
            EXPECT_TRUE(Only(records, kMetaStretchDib).empty()) << "bands reach the metafile only by BitBlt";
            std::vector<Record> blts = Only(records, kMetaDibBitBlt);
            ASSERT_EQ(blts.size(), c.bottoms.size());
            int32_t top = 0;
            for (size_t i = 0; i < blts.size(); i++) {
                SCOPED_TRACE("band " + std::to_string(i));
                DibBitBlt r = ReadDibBitBlt(blts[i]);
                EXPECT_EQ(r.x, 0);
                EXPECT_EQ(r.y, top);
                EXPECT_EQ(r.width, (int16_t)w);
                EXPECT_EQ(r.height, c.bottoms[i] - top);
                EXPECT_EQ(r.srcX, 0);
                EXPECT_EQ(r.srcY, 0);
                // The band's bitmap is sized to the band alone.
                EXPECT_EQ(r.dib.h.biWidth, (LONG)w);
                EXPECT_EQ(r.dib.h.biHeight, (LONG)(c.bottoms[i] - top));
                EXPECT_EQ(r.dib.h.biBitCount, bitsPerPixel == 1 ? 1 : 32);
                top = c.bottoms[i];
            }
        }
    }
}

// A 2 x 2 image, black only at the top left, reduced to one device pixel. The
// monochrome path keeps the 1-bit bitmap's default BLACKONWHITE (any black in
// the group wins); the colour path sets COLORONCOLOR, which keeps the top
// row's last pixel: white.
TEST_F(BandOutput, PathFollowsDeviceDepth)
{
    struct Case {
        const char *name;
        uint32_t bitsPerPixel;
        ReferenceDeviceSettings device;
        uint16_t bitCount;
        Rgb pixel;
    } cases[] = {
        {"bilevel image: monochrome path", 1, {96, 96, 1, 32}, 1, {0, 0, 0}},
        {"grey image on a 32-bit device: colour path", 8, {96, 96, 1, 32}, 32, {255, 255, 255}},
        {"grey image on a monochrome device: monochrome path", 8, {96, 96, 1, 1}, 1, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BandSetup s;
        s.bitsPerPixel = c.bitsPerPixel;
        s.width = 2;
        s.length = 2;
        s.device = c.device;
        s.scale = true;
        s.xDpi = 192;
        s.yDpi = 192;
        Begin(s);
        ASSERT_EQ(ctx.scaledWidth, 1u);
        // Bottom-up: the bottom row all white, then the top row black, white.
        std::vector<uint8_t> rows = c.bitsPerPixel == 1 ? std::vector<uint8_t>{0xC0, 0, 0, 0, 0x40, 0, 0, 0}
                                                        : std::vector<uint8_t>{255, 255, 0, 0, 0, 255, 0, 0};
        ASSERT_EQ(Band(0, 2, rows), TIF_OK);
        EXPECT_EQ(ctx.scaledBottom, 1);
        std::vector<Record> blts = Only(Finish(), kMetaDibBitBlt);
        ASSERT_EQ(blts.size(), 1u);
        DibBitBlt r = ReadDibBitBlt(blts[0]);
        EXPECT_EQ(r.width, 1);
        EXPECT_EQ(r.height, 1);
        EXPECT_EQ(r.dib.h.biBitCount, c.bitCount);
        EXPECT_EQ(r.dib.Pixel(0, 0), c.pixel);
    }
}

// On a palette device the band's memory DC realises the image's palette, so
// colours of the ColorMap survive into the device bitmap exactly.
TEST_F(BandOutput, ColourPathUsesTheImagePalette)
{
    BandSetup s;
    s.width = 2;
    s.length = 1;
    s.device = {96, 96, 1, 8};
    s.scale = true;
    s.colorMap.assign(768, 0);
    const Rgb colors[2] = {{10, 200, 30}, {250, 5, 99}};
    for (int i = 0; i < 2; i++) {
        s.colorMap[i] = colors[i].r << 8;
        s.colorMap[256 + i] = colors[i].g << 8;
        s.colorMap[512 + i] = colors[i].b << 8;
    }
    Begin(s);
    ASSERT_NE(ctx.hPalette, nullptr);
    ASSERT_EQ(ctx.devBitsPerPixel, 8u);
    ASSERT_EQ(Band(0, 1, {0, 1, 0, 0}), TIF_OK);
    std::vector<Record> blts = Only(Finish(), kMetaDibBitBlt);
    ASSERT_EQ(blts.size(), 1u);
    DibBitBlt r = ReadDibBitBlt(blts[0]);
    EXPECT_EQ(r.dib.h.biBitCount, 8);
    EXPECT_EQ(r.dib.Pixel(0, 0), colors[0]);
    EXPECT_EQ(r.dib.Pixel(1, 0), colors[1]);
}

// The first band starts at device row 0 whatever scaledBottom holds; a band of
// no rows draws nothing and leaves scaledBottom where it was.
TEST_F(BandOutput, FirstAndEmptyBands)
{
    BandSetup s;
    s.width = 30;
    s.length = 200;
    s.scale = true;
    s.xDpi = 300;
    s.yDpi = 300;
    Begin(s);
    ctx.scaledBottom = 500;
    ASSERT_EQ(Band(0, 100), TIF_OK);
    EXPECT_EQ(ctx.scaledBottom, 32);
    ASSERT_EQ(Band(100, 0), TIF_OK);
    EXPECT_EQ(ctx.scaledBottom, 32);
    ASSERT_EQ(Band(100, 100), TIF_OK);
    EXPECT_EQ(ctx.scaledBottom, 64);
    std::vector<Record> blts = Only(Finish(), kMetaDibBitBlt);
    ASSERT_EQ(blts.size(), 2u);
    EXPECT_EQ(ReadDibBitBlt(blts[0]).y, 0);
    EXPECT_EQ(ReadDibBitBlt(blts[0]).height, 32);
    EXPECT_EQ(ReadDibBitBlt(blts[1]).y, 32);
    EXPECT_EQ(ReadDibBitBlt(blts[1]).height, 32);

    // Unscaled, a band of no rows records nothing either: a DIB of height 0
    // is no bitmap, and players refuse the record.
    s.scale = false;
    Begin(s);
    ASSERT_EQ(Band(0, 100), TIF_OK);
    ASSERT_EQ(Band(100, 0), TIF_OK);
    std::vector<Record> dibs = Only(Finish(), kMetaStretchDib);
    ASSERT_EQ(dibs.size(), 1u);
    EXPECT_EQ(ReadStretchDib(dibs[0]).height, 100);
}

// When the band's memory DC or bitmap cannot be made, nothing is drawn, the
// one that was made is deleted, and scaledBottom has already moved on.
TEST_F(BandOutput, MissingDcOrBitmapIsAllocationFailure)
{
    struct Case {
        const char *name;
        uint32_t bitsPerPixel;
        GdiObjectKind fail;
    } cases[] = {
        {"monochrome path, no DC", 1, kGdiDC},
        {"monochrome path, no bitmap", 1, kGdiBitmap},
        {"colour path, no DC", 8, kGdiDC},
        {"colour path, no bitmap", 8, kGdiBitmap},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BandSetup s;
        s.bitsPerPixel = c.bitsPerPixel;
        s.width = 30;
        s.length = 200;
        s.scale = true;
        s.xDpi = 300;
        s.yDpi = 300;
        Begin(s);
        ASSERT_EQ(Band(0, 100), TIF_OK);
        int64_t objects = LiveGdiObjects();
        FailNextGdiCreation(c.fail);
        EXPECT_EQ(Band(100, 100), TIF_ERR_ALLOC);
        ClearFailureInjection();
        EXPECT_EQ(LiveGdiObjects(), objects);
        EXPECT_EQ(ctx.scaledBottom, 64);
        EXPECT_EQ(Only(Finish(), kMetaDibBitBlt).size(), 1u) << "only the first band is drawn";
    }
}

// Values the driver never passes are refused with a code, never drawn.
TEST_F(BandOutput, RefusesWhatCannotBeDrawn)
{
    struct Case {
        const char *name;
        bool scale;
        uint32_t yDpi, devDpiY, zoomNum, zoomDen;
        uint32_t top, rows;
        int32_t scaledBottomBefore;
        uint32_t bytesMissing;
        uint16_t rc;
        int32_t scaledBottomAfter;
    } cases[] = {
        {"zoom denominator 0", true, 300, 96, 1, 0, 0, 10, 0, 0, TIF_ERR_EXCEPTION, 0},
        {"image resolution 0", true, 0, 96, 1, 1, 0, 10, 0, 0, TIF_ERR_EXCEPTION, 0},
        {"products beyond 32 bits are exact", true, 2000, 600, 60000, 60000, 99990, 10, 29997, 0, TIF_OK, 30000},
        {"device row beyond 32767", true, 96, 96, 1, 1, 32760, 10, 32760, 0, TIF_ERR_FORMAT, 32760},
        {"band buffer one byte short, scaled", true, 96, 96, 1, 1, 0, 10, 0, 1, TIF_ERR_FORMAT, 0},
        {"band buffer one byte short", false, 96, 96, 1, 1, 0, 10, 0, 1, TIF_ERR_FORMAT, 0},
        {"unscaled row beyond 32767", false, 96, 96, 1, 1, 32760, 10, 0, 0, TIF_ERR_FORMAT, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BandSetup s;
        s.width = 5;
        s.length = c.top + c.rows;
        s.scale = c.scale;
        s.device = {96, (int)c.devDpiY, 1, 32};
        s.xDpi = 96;
        s.yDpi = c.yDpi;
        s.zoomNum = c.zoomNum;
        s.zoomDen = c.zoomDen;
        Begin(s);
        ctx.scaledBottom = c.scaledBottomBefore;
        std::vector<uint8_t> bytes((size_t)c.rows * Stride() - c.bytesMissing, 0x5A);
        EXPECT_EQ(Band(c.top, c.rows, bytes), c.rc);
        EXPECT_EQ(ctx.scaledBottom, c.scaledBottomAfter);
        std::vector<Record> records = Finish();
        size_t drawn = Only(records, kMetaDibBitBlt).size() + Only(records, kMetaStretchDib).size();
        EXPECT_EQ(drawn, c.rc == TIF_OK ? 1u : 0u);
    }
}

TEST(BandOutputReverseBits, ReversesEachByteInPlace)
{
    struct Case {
        uint8_t in, out;
    } cases[] = {{0x00, 0x00}, {0x01, 0x80}, {0x0F, 0xF0}, {0x12, 0x48}, {0xA5, 0xA5}, {0xC8, 0x13}, {0xFF, 0xFF}};
    for (const Case &c : cases) {
        uint8_t b = c.in;
        ReverseBandBits(&b, 1);
        EXPECT_EQ(b, c.out) << int(c.in);
    }
    // Every value: bit k moves to bit 7 - k, and only the bytes asked for change.
    uint8_t all[258];
    for (int i = 0; i < 256; i++)
        all[i] = (uint8_t)i;
    all[256] = 0x01;
    all[257] = 0x01;
    ReverseBandBits(all, 256);
    for (int i = 0; i < 256; i++)
        for (int k = 0; k < 8; k++)
            ASSERT_EQ((all[i] >> (7 - k)) & 1, (i >> k) & 1) << i;
    EXPECT_EQ(all[256], 0x01);
    ReverseBandBits(all + 257, 0);
    EXPECT_EQ(all[257], 0x01);
}

} // namespace
