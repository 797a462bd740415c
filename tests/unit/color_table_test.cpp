// BuildColorTable: the BITMAPINFO header and colour table for every kind of
// grey and palette image, the logical palette on palette devices (read back
// through a metafile recording), and what is left behind when it fails.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/context.h"
#include "core/result_codes.h"
#include "filter/filter.h"
#include "output/color_table.h"
#include "platform/portable/testing.h"
#include "tests/fixtures/filter_setup.h"

namespace {

// Fills an ImportContext by hand, calls BuildColorTable on it and compares the DIB header, the
// colour entries and the logical palette with values worked out in the tests. The fixture's
// Context() frees the previous results and returns a fresh context with its own reference device,
// to which a test may add a colour map or a response curve before the call. TableColors() then
// reads the colours back from the table, and RecordedPalette() reads them from the palette.
// SetUp() notes the live heap and GDI counts, and TearDown() frees what the last case left and
// expects the same counts again.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// Lets gtest print the colours of a failed comparison. The int casts matter because a uint8_t
// would go to the stream as a character.
std::ostream &operator<<(std::ostream &os, const Rgb &c)
{
    return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

Rgb Grey(uint8_t v) { return {v, v, v}; }

// The entries of the first palette a metafile records when this palette is
// selected into it: the palette exactly as GDI holds it.
std::vector<Rgb> RecordedPalette(HPALETTE palette)
{
    std::vector<Rgb> entries;
    HDC hdc = CreateMetaFileA(NULL);
    if (!hdc)
        return entries;
    SelectPalette(hdc, palette, TRUE);
    HMETAFILE hmf = CloseMetaFile(hdc);
    if (!hmf)
        return entries;
    // The first call has no buffer and returns the size alone; the second fills a vector of that
    // size.
    std::vector<uint8_t> bytes(GetMetaFileBitsEx(hmf, 0, NULL));
    GetMetaFileBitsEx(hmf, (UINT)bytes.size(), bytes.data());
    DeleteMetaFile(hmf);
    // The records start after the 18-byte metafile header.
    size_t pos = 18;
    while (pos + 6 <= bytes.size()) {
        uint32_t words;
        uint16_t function;
        memcpy(&words, &bytes[pos], 4);
        memcpy(&function, &bytes[pos + 4], 2);
        // A record's own header takes 3 words, so a smaller size is malformed, and a size of 0
        // would leave pos unchanged and loop for ever. A size beyond the bytes that are left ends
        // the walk too.
        if (words < 3 || (size_t)words * 2 > bytes.size() - pos)
            break;
        if (function == 0x00F7) { // META_CREATEPALETTE: start, count, then red green blue flags
            uint16_t count;
            memcpy(&count, &bytes[pos + 8], 2);
            // Entries start at pos + 10, after 4 bytes of size and 2 each of function, start index
            // and count. If the buffer ends early the list comes out shorter than count, and the
            // caller's comparison fails.
            for (uint32_t i = 0; i < count && pos + 10 + 4 * i + 4 <= bytes.size(); i++) {
                const uint8_t *e = &bytes[pos + 10 + 4 * i];
                entries.push_back({e[0], e[1], e[2]});
            }
            break;
        }
        // Record sizes count 16-bit words, so a record of 5 words moves pos on by 10 bytes.
        pos += (size_t)words * 2;
    }
    return entries;
}

class ColorTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureFilterLoaded();
        ClearFailureInjection();
        // Taken after the filter is loaded, so that whatever loading allocates belongs to the
        // baseline and is not counted as a leak.
        heapBlocks = LiveHeapBlocks();
        gdiObjects = LiveGdiObjects();
    }
    void TearDown() override
    {
        ClearFailureInjection();
        // The last case's table, palette and device context are still held here, so they must go
        // before the counts are compared.
        Release();
        EXPECT_EQ(LiveHeapBlocks(), heapBlocks);
        EXPECT_EQ(LiveGdiObjects(), gdiObjects);
    }

    // A context for an image of this kind and a reference device of planes x bits.
    ImportContext *Context(uint32_t bitsPerPixel, uint32_t photometric, uint32_t compression, int planes = 1,
                           int deviceBits = 32)
    {
        // Must come before the memset, which would wipe the only pointers to the previous case's
        // table and palette. It also lets a test call Context() once per loop round without
        // leaking.
        Release();
        memset(&context, 0, sizeof context);
        ReferenceDeviceSettings device = {96, 96, planes, deviceBits};
        hdcRef = CreateReferenceDC(&device);
        EXPECT_NE(hdcRef, nullptr) << planes << " x " << deviceBits;
        context.hdcRef = hdcRef;
        context.hFile = INVALID_HANDLE_VALUE;
        // Width and height differ so that a header with the two swapped is noticed.
        context.imageWidth = 7;
        context.imageLength = 5;
        context.bitsPerPixel = bitsPerPixel;
        context.dibBitsPerPixel = bitsPerPixel;
        context.photometric = photometric;
        context.compression = compression;
        context.grayResponseUnit = 2;
        return &context;
    }

    // Takes the number of entries from biClrUsed, so comparing the result with an expected list
    // checks the count as well as the colours. Without a table the list is empty.
    std::vector<Rgb> TableColors() const
    {
        std::vector<Rgb> colors;
        const BITMAPINFO *bmi = context.bitmapInfo;
        for (uint32_t i = 0; bmi && i < bmi->bmiHeader.biClrUsed; i++) {
            const RGBQUAD &q = bmi->bmiColors[i];
            colors.push_back({q.rgbRed, q.rgbGreen, q.rgbBlue});
            EXPECT_EQ(q.rgbReserved, 0) << "entry " << i;
        }
        return colors;
    }

    // Frees whatever BuildColorTable left in the context, and the reference device. The handles
    // are set to null afterwards because this runs again at the next Context() and at TearDown(),
    // and a second free of the same block must not happen.
    void Release()
    {
        if (context.bitmapInfo)
            HeapFree(filterHeap, 0, context.bitmapInfo);
        if (context.hPalette)
            DeleteObject(context.hPalette);
        context.bitmapInfo = nullptr;
        context.hPalette = nullptr;
        if (hdcRef)
            DeleteDC(hdcRef);
        hdcRef = nullptr;
    }

    // Starts zeroed because the first Context() call runs Release(), which reads its pointers,
    // before anything has been filled in.
    ImportContext context = {};
    HDC hdcRef = nullptr;
    int64_t heapBlocks = 0;
    int64_t gdiObjects = 0;
};

TEST_F(ColorTable, HeaderDescribesTheImage)
{
    struct Case {
        uint32_t bitsPerPixel;
        uint32_t entries;
    } cases[] = {{1, 2}, {4, 16}, {8, 256}, {24, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bitsPerPixel);
        ImportContext *ctx = Context(c.bitsPerPixel, 1, 1);
        // Counted after Context(), so that the difference below is BuildColorTable's alone: one
        // block, the one bitmapInfo points to.
        int64_t blocksBefore = LiveHeapBlocks();
        ASSERT_EQ(BuildColorTable(ctx), TIF_OK);
        ASSERT_NE(ctx->bitmapInfo, nullptr);
        EXPECT_EQ(LiveHeapBlocks(), blocksBefore + 1) << "the palette block is freed again";
        EXPECT_EQ(ColorTableEntries(c.bitsPerPixel), c.entries);
        const BITMAPINFOHEADER &h = ctx->bitmapInfo->bmiHeader;
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, 7);
        EXPECT_EQ(h.biHeight, 5);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, c.bitsPerPixel);
        EXPECT_EQ(h.biCompression, BI_RGB);
        // Recorders copy biClrUsed entries; biSizeImage is set band by band.
        EXPECT_EQ(h.biClrUsed, c.entries);
        EXPECT_EQ(h.biSizeImage, 0u);
        EXPECT_EQ(h.biXPelsPerMeter, 0);
        EXPECT_EQ(h.biYPelsPerMeter, 0);
        EXPECT_EQ(h.biClrImportant, 0u);
        EXPECT_EQ(ctx->hPalette, nullptr) << "a 32-bit device has no palette";
    }
}

// Every way of choosing the colours, with the entries that tell the cases apart.
// Each case also runs on an 8-bit palette device, whose palette must hold the
// same colours as the table.
TEST_F(ColorTable, EntriesFollowColorMapCurveOrRamp)
{
    // Steps evenly from 0 to 255, rounding down. With n = 16, entry 1 is 255 / 15 = 17 and its
    // inverse 238; with n = 256 entry i is simply i. n must be at least 2, or the division is by
    // zero.
    auto ramp = [](uint32_t n, bool inverted) {
        std::vector<Rgb> v;
        for (uint32_t i = 0; i < n; i++) {
            uint8_t g = (uint8_t)((255 * i) / (n - 1));
            v.push_back(Grey(inverted ? (uint8_t)(255 - g) : g));
        }
        return v;
    };
    // 1-bit ColorMap: reds, greens, blues; only the high byte counts.
    const std::vector<uint32_t> map1 = {0xFFFF, 0x00FF, 0x1234, 0xAB00, 0x80FF, 0x0001};
    // The map holds both reds, then both greens, then both blues. Entry 0 takes values 0, 2 and 4
    // (0xFFFF, 0x1234, 0x80FF), whose high bytes are FF, 12, 80; entry 1 takes 0x00FF, 0xAB00 and
    // 0x0001, giving 00, AB, 00.
    const std::vector<Rgb> map1Colors = {{0xFF, 0x12, 0x80}, {0x00, 0xAB, 0x00}};
    std::vector<uint32_t> map8(768);
    std::vector<Rgb> map8Colors(256);
    for (uint32_t i = 0; i < 256; i++) {
        // The low bytes are filled on purpose, so that code which rounds or reads the wrong byte
        // gives other colours. Entry 100 comes out as 100, 155 and 700 & 0xFF = 188.
        map8[i] = (i << 8) | 0xFF;
        map8[256 + i] = ((255 - i) << 8) | 0x7F;
        map8[512 + i] = ((i * 7) & 0xFF) << 8;
        map8Colors[i] = {(uint8_t)i, (uint8_t)(255 - i), (uint8_t)((i * 7) & 0xFF)};
    }
    // The divisors fit 2 x 10^unit, and a grey is value x 255 / D rounded down: 100 x 255 / 200
    // gives 127. For wrapCurve, 2 x 10^10 is cut to 32 bits, and 4294967295 / 2820130816 gives 1,
    // where the full divisor would give 0.
    const std::vector<uint32_t> curve1 = {100, 200};          // unit 2: D = 200
    const std::vector<uint32_t> curve4(16, 2000);             // unit 3: D = 2000
    const std::vector<uint32_t> wrapCurve = {0x01010101, 0}; // x 255 = 0xFFFFFFFF; D(10) wraps to 2820130816

    // The expected order of choice is a complete ColorMap, then a complete curve, then a ramp. The
    // ColorMap is taken as it stands whatever the photometric value; the curve is inverted for
    // photometric 0; the ramp is inverted for photometric 0, and for photometric 1 when the
    // compression is 2.
    struct Case {
        const char *name;
        uint32_t bitsPerPixel, photometric, compression;
        std::vector<uint32_t> colorMap;
        // Kept apart from the vector's size so that a case can claim fewer values than are there,
        // such as 5 of the 6 a 1-bit map needs.
        uint32_t colorMapCount;
        std::vector<uint32_t> curve;
        uint32_t curveCount;
        uint32_t unit;
        std::vector<Rgb> expected;
    } cases[] = {
        {"1-bit WhiteIsZero", 1, 0, 1, {}, 0, {}, 0, 2, {Grey(255), Grey(0)}},
        {"1-bit BlackIsZero", 1, 1, 1, {}, 0, {}, 0, 2, {Grey(0), Grey(255)}},
        {"1-bit BlackIsZero PackBits", 1, 1, 32773, {}, 0, {}, 0, 2, {Grey(0), Grey(255)}},
        {"1-bit BlackIsZero Modified Huffman is inverted", 1, 1, 2, {}, 0, {}, 0, 2, {Grey(255), Grey(0)}},
        {"1-bit WhiteIsZero Modified Huffman", 1, 0, 2, {}, 0, {}, 0, 2, {Grey(255), Grey(0)}},
        {"4-bit BlackIsZero ramp", 4, 1, 1, {}, 0, {}, 0, 2, ramp(16, false)},
        {"4-bit WhiteIsZero ramp", 4, 0, 5, {}, 0, {}, 0, 2, ramp(16, true)},
        {"8-bit BlackIsZero ramp", 8, 1, 5, {}, 0, {}, 0, 2, ramp(256, false)},
        {"palette image without ColorMap: ramp, not inverted", 8, 3, 2, {}, 0, {}, 0, 2, ramp(256, false)},
        {"RGB photometric on a 4-bit image: ramp", 4, 2, 1, {}, 0, {}, 0, 2, ramp(16, false)},
        {"ColorMap: high byte only", 1, 3, 1, map1, 6, {}, 0, 2, map1Colors},
        {"ColorMap with WhiteIsZero kept as it is", 1, 0, 1, map1, 6, {}, 0, 2, map1Colors},
        {"ColorMap with Modified Huffman not inverted", 1, 1, 2, map1, 6, {}, 0, 2, map1Colors},
        {"ColorMap wins over a curve", 1, 0, 1, map1, 6, curve1, 2, 2, map1Colors},
        {"8-bit ColorMap", 8, 3, 5, map8, 768, {}, 0, 2, map8Colors},
        {"ColorMap one value short counts as absent", 1, 0, 1, map1, 5, {}, 0, 2, {Grey(255), Grey(0)}},
        {"short ColorMap falls through to the curve", 1, 1, 1, map1, 5, curve1, 2, 2, {Grey(127), Grey(255)}},
        {"curve over 200: 100 -> 127, 200 -> 255", 1, 1, 1, {}, 0, curve1, 2, 2, {Grey(127), Grey(255)}},
        {"curve WhiteIsZero: 128 and 0", 1, 0, 1, {}, 0, curve1, 2, 2, {Grey(128), Grey(0)}},
        {"curve with Modified Huffman not inverted", 1, 1, 2, {}, 0, curve1, 2, 2, {Grey(127), Grey(255)}},
        {"curve unit 3 divides by 2000", 4, 3, 1, {}, 0, curve4, 16, 3, std::vector<Rgb>(16, Grey(255))},
        {"curve divisor and product wrap in 32 bits", 1, 1, 1, {}, 0, wrapCurve, 2, 10, {Grey(1), Grey(0)}},
        {"curve one value short counts as absent", 4, 1, 2, {}, 0, curve4, 15, 3, ramp(16, true)},
        {"curve pointer without values counts as absent", 1, 0, 1, {}, 0, curve1, 0, 2, {Grey(255), Grey(0)}},
    };
    for (const Case &c : cases) {
        for (int deviceBits : {32, 8}) {
            SCOPED_TRACE(std::string(c.name) + (deviceBits == 8 ? ", palette device" : ""));
            ImportContext *ctx = Context(c.bitsPerPixel, c.photometric, c.compression, 1, deviceBits);
            std::vector<uint32_t> colorMap = c.colorMap, curve = c.curve;
            // An empty vector is passed as null explicitly, since data() on one need not return
            // null. The copies outlive the BuildColorTable call, and the next Context() clears
            // both pointers.
            ctx->colorMap = colorMap.empty() ? nullptr : colorMap.data();
            ctx->colorMapCount = c.colorMapCount;
            ctx->grayResponseCurve = curve.empty() ? nullptr : curve.data();
            ctx->grayResponseCurveCount = c.curveCount;
            ctx->grayResponseUnit = c.unit;
            ASSERT_EQ(BuildColorTable(ctx), TIF_OK);
            EXPECT_EQ(TableColors(), c.expected);
            if (deviceBits == 8) {
                ASSERT_NE(ctx->hPalette, nullptr);
                EXPECT_EQ(RecordedPalette(ctx->hPalette), c.expected);
            } else {
                EXPECT_EQ(ctx->hPalette, nullptr);
            }
        }
    }
}

// 24-bit images have no colour table; a palette device gets 20 greys, the
// 6 x 6 x 6 cube with blue fastest, and 20 black entries.
TEST_F(ColorTable, TrueColorImageOnPaletteDeviceGetsFixedPalette)
{
    ImportContext *ctx = Context(24, 2, 1, 1, 8);
    ASSERT_EQ(BuildColorTable(ctx), TIF_OK);
    EXPECT_EQ(ctx->bitmapInfo->bmiHeader.biClrUsed, 0u);
    ASSERT_NE(ctx->hPalette, nullptr);
    std::vector<Rgb> palette = RecordedPalette(ctx->hPalette);
    ASSERT_EQ(palette.size(), 256u);
    // Each is 255 x i / 19 rounded down: i = 1 gives 13.4, so 13, and i = 18 gives 241.
    const uint8_t greys[20] = {0, 13, 26, 40, 53, 67, 80, 93, 107, 120, 134, 147, 161, 174, 187, 201, 214, 228, 241, 255};
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(palette[i], Grey(greys[i])) << i;
    // A cube colour sits at 20 + 36 x red + 6 x green + blue, each step 0..5 and worth 51. So 26
    // is one step of green, 56 one step of red, and steps 4, 2, 5 make (204, 102, 255) at 181.
    EXPECT_EQ(palette[20], (Rgb{0, 0, 0}));
    EXPECT_EQ(palette[21], (Rgb{0, 0, 51}));
    EXPECT_EQ(palette[26], (Rgb{0, 51, 0}));
    EXPECT_EQ(palette[56], (Rgb{51, 0, 0}));
    EXPECT_EQ(palette[20 + 36 * 4 + 6 * 2 + 5], (Rgb{204, 102, 255}));
    EXPECT_EQ(palette[235], (Rgb{255, 255, 255}));
    for (int i = 236; i < 256; i++)
        EXPECT_EQ(palette[i], (Rgb{0, 0, 0})) << i;
}

// Devices whose planes x bits lie in 2..14 get a palette; others none, though
// the colour table is always there.
TEST_F(ColorTable, PaletteOnlyForPaletteDevices)
{
    // The products 1, 2, 14 and 15 test both ends of the range, reached through planes as well as
    // bits; 0 planes gives 0 and so no palette.
    struct Case {
        int planes, bits;
        bool palette;
    } cases[] = {
        {1, 1, false}, {2, 1, true},  {1, 4, true},   {1, 8, true},   {14, 1, true}, {15, 1, false},
        {1, 16, false}, {1, 24, false}, {1, 32, false}, {0, 8, false},
    };
    for (const Case &c : cases) {
        // Both depths give 256 palette entries by different routes: at 8 bits from the colour
        // table, at 24 bits from the fixed palette.
        for (uint32_t bitsPerPixel : {8u, 24u}) {
            SCOPED_TRACE(std::to_string(c.planes) + " x " + std::to_string(c.bits) + ", image bits " +
                         std::to_string(bitsPerPixel));
            ImportContext *ctx = Context(bitsPerPixel, 1, 1, c.planes, c.bits);
            ASSERT_EQ(BuildColorTable(ctx), TIF_OK);
            ASSERT_NE(ctx->bitmapInfo, nullptr);
            EXPECT_EQ(ctx->bitmapInfo->bmiHeader.biClrUsed, bitsPerPixel == 8 ? 256u : 0u);
            EXPECT_EQ(ctx->hPalette != nullptr, c.palette);
            if (c.palette) {
                EXPECT_EQ(RecordedPalette(ctx->hPalette).size(), 256u);
            }
        }
    }
}

// Failures leave bitmapInfo null and nothing allocated; a palette GDI will not
// make is no failure.
TEST_F(ColorTable, FailuresLeaveNothingBehind)
{
    const std::vector<uint32_t> curve = {100, 200};
    struct Case {
        const char *name;
        uint32_t failHeapAllocation; // 0: none
        bool failPalette;
        uint32_t unit;
        uint16_t rc;
        bool palette;
    } cases[] = {
        {"BITMAPINFO allocation fails", 1, false, 2, TIF_ERR_ALLOC, false},
        {"palette block allocation fails", 2, false, 2, TIF_ERR_ALLOC, false},
        {"CreatePalette fails: drawn without a palette", 0, true, 2, TIF_OK, false},
        {"unit 30 still divides", 0, false, 30, TIF_OK, true},
        {"unit 31 makes the divisor 0", 0, false, 31, TIF_ERR_EXCEPTION, false},
        {"unit far beyond", 0, false, 0xFFFFFFFF, TIF_ERR_EXCEPTION, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A 1-bit image on an 8-bit palette device passes through both heap allocations and
        // CreatePalette, so every injected failure has a call to hit. The curve set below brings
        // the unit into play: 2 x 10^30 is 2147483648 in 32 bits, while 2 x 10^31 is a multiple of
        // 2^32 and becomes 0.
        ImportContext *ctx = Context(1, 1, 1, 1, 8);
        std::vector<uint32_t> values = curve;
        ctx->grayResponseCurve = values.data();
        ctx->grayResponseCurveCount = 2;
        ctx->grayResponseUnit = c.unit;
        // Counted after the reference device exists and before the failure is armed, so that the
        // comparison below covers what BuildColorTable itself allocated.
        int64_t blocks = LiveHeapBlocks(), objects = LiveGdiObjects();
        if (c.failHeapAllocation)
            FailNthHeapAllocation(c.failHeapAllocation);
        if (c.failPalette)
            FailNextGdiCreation(kGdiPalette);
        uint16_t rc = BuildColorTable(ctx);
        // Disarmed at once, so that a failure that was not used up cannot strike the next case's
        // Context().
        ClearFailureInjection();
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(ctx->hPalette != nullptr, c.palette);
        if (rc != TIF_OK) {
            EXPECT_EQ(ctx->bitmapInfo, nullptr);
            EXPECT_EQ(LiveHeapBlocks(), blocks);
            EXPECT_EQ(LiveGdiObjects(), objects);
        } else {
            EXPECT_NE(ctx->bitmapInfo, nullptr);
        }
    }
}

} // namespace
