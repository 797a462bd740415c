// The uncompressed strip reader: band heights, rows taken from wherever the
// strips lie, bottom-up bands with red and blue exchanged and zero padding,
// short and missing strips, the scaled band limit.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/result_codes.h"
#include "decode/band_rows.h"
#include "decode/strip_read.h"
#include "decode/uncompressed.h"
#include "filter/filter.h"
#include "output/color_table.h"
#include "platform/portable/testing.h"
#include "tests/fixtures/filter_setup.h"
#include "tests/fixtures/images.h"
#include "tests/unit/import_harness.h"
#include "tests/unit/metafile_check.h"
#include "tiff/directory.h"

using namespace harness;

namespace {

// An uncompressed little-endian file whose StripOffsets (the first
// offsetCount strips) and strip data come last, the strips placed in the
// given order with junk bytes before each; optionally cut at a length.
std::vector<uint8_t> StripsLastFile(const TestImage &image, uint32_t rowsPerStrip, uint32_t offsetCount,
                                    const std::vector<uint32_t> &placement, size_t keepBytes = SIZE_MAX)
{
    const uint32_t rowBytes = image.RowBytes();
    // Rounds up, so that a last strip with fewer rows still counts: 25 rows in strips of 10 make 3
    // strips.
    const uint32_t strips = (image.height + rowsPerStrip - 1) / rowsPerStrip;
    // The directory stores the position of the offset array, and that position depends on the
    // directory's length, so the directory is built twice, first with 0 just to measure it. This
    // needs an entry that takes the same room whatever arrayAt is.
    auto build = [&](uint32_t arrayAt) {
        TiffWriter w(ByteOrder::kLittle);
        w.Dir().Long(256, image.width).Long(257, image.height);
        if (image.samples == 3)
            w.Shorts(258, {8, 8, 8});
        else
            w.Short(258, image.bitsPerSample);
        w.Short(259, 1).Short(262, image.photometric);
        // The entry's count is offsetCount and not strips, so a directory can describe ten strips
        // through its row counts and still give only five offsets.
        w.RawEntry(273, kTiffLong, offsetCount, arrayAt);
        w.Short(277, image.samples).Long(278, rowsPerStrip);
        return w.Build();
    };
    std::vector<uint8_t> file = build(0);
    const uint32_t arrayAt = (uint32_t)file.size();
    file = build(arrayAt);
    // Room for the array, four bytes an offset. The values are known only once the strips are
    // placed and are patched in below.
    file.resize(arrayAt + 4 * (size_t)offsetCount, 0);
    std::vector<uint32_t> offsets(strips);
    // placement must name each strip once and none at or beyond strips: one left out would keep
    // offset 0, one too large would write past offsets. The offset is noted after the seven junk
    // bytes, so a reader that merely carried on from the previous strip would get 0xEE bytes
    // instead of pixels.
    for (uint32_t s : placement) {
        file.insert(file.end(), 7, 0xEE);
        offsets[s] = (uint32_t)file.size();
        size_t from = (size_t)s * rowsPerStrip * rowBytes;
        // The last strip ends where the pixels end, even when it has fewer than rowsPerStrip rows.
        size_t to = std::min(image.pixels.size(), from + (size_t)rowsPerStrip * rowBytes);
        file.insert(file.end(), image.pixels.begin() + (std::ptrdiff_t)from, image.pixels.begin() + (std::ptrdiff_t)to);
    }
    // Lowest byte first, to agree with the little-endian writer above. offsetCount must not pass
    // strips, which is the length of offsets.
    for (uint32_t i = 0; i < offsetCount; i++)
        for (int b = 0; b < 4; b++)
            file[arrayAt + 4 * i + b] = (uint8_t)(offsets[i] >> (8 * b));
    // The cut comes last, after the offsets are written, so they still point to where the data
    // would have been, even past the new end. SIZE_MAX leaves the file whole.
    if (keepBytes < file.size())
        file.resize(keepBytes);
    return file;
}

std::vector<uint32_t> NaturalOrder(uint32_t strips)
{
    std::vector<uint32_t> order(strips);
    for (uint32_t i = 0; i < strips; i++)
        order[i] = i;
    return order;
}

// The stored bytes of image row y as the band must hold them: 24-bit pixels
// blue, green, red.
std::vector<uint8_t> BandRow(const TestImage &image, uint32_t y)
{
    const uint8_t *row = image.pixels.data() + (size_t)y * image.RowBytes();
    std::vector<uint8_t> out(row, row + image.RowBytes());
    // Red and blue change places and green stays. Rows with one sample a pixel go through as they
    // are stored.
    if (image.samples == 3)
        for (size_t k = 0; k + 2 < out.size(); k += 3)
            std::swap(out[k], out[k + 2]);
    return out;
}

// Checks that the bands follow one another from row 0 with the given heights
// and hold the image's rows, bottom-up, with zero padding. zeroFrom: image
// byte offset from which the expected bytes are zero (a file cut short).
void ExpectBands(const std::vector<DrawnBand> &bands, const TestImage &image, const std::vector<int> &heights,
                 const std::string &name, size_t zeroFrom = SIZE_MAX)
{
    std::vector<int> got;
    for (const DrawnBand &b : bands)
        got.push_back(b.height);
    // The heights are checked first because the loop below finds image rows by their running
    // total, and a wrong total could lead past the pixels. A failed ASSERT leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(got, heights) << name;
    uint32_t top = 0;
    const uint32_t rowBytes = image.RowBytes();
    for (const DrawnBand &b : bands) {
        ASSERT_EQ(b.yDst, (int)top) << name;
        ASSERT_EQ(b.width, (int)image.width) << name;
        ASSERT_EQ(b.bits.size(), (size_t)b.Stride() * b.height) << name;
        for (uint32_t i = 0; i < (uint32_t)b.height; i++) {
            uint32_t y = top + i;
            std::vector<uint8_t> expected = BandRow(image, y);
            // zeroFrom counts image bytes, without the junk between strips. With 1000-byte rows
            // and zeroFrom 98500, row 98 keeps its first 500 bytes and row 99 is all zero.
            for (size_t k = 0; k < expected.size(); k++)
                if ((size_t)y * rowBytes + k >= zeroFrom)
                    expected[k] = 0;
            const uint8_t *row = b.Row(i);
            ASSERT_EQ(std::vector<uint8_t>(row, row + rowBytes), expected) << name << " row " << y;
            // For example, 33 pixels of 24 bits fill 99 bytes of a 100-byte stride, which leaves
            // one padding byte to check.
            for (uint32_t k = rowBytes; k < b.Stride(); k++)
                ASSERT_EQ(row[k], 0) << name << " padding of row " << y;
        }
        top += b.height;
    }
}

class UncompressedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureFilterLoaded();
        ClearFailureInjection();
        hdc_ = MakeDevice();
        // A fatal failure here keeps the test body from running without a device.
        ASSERT_NE(hdc_, nullptr);
    }
    void TearDown() override { DeleteDC(hdc_); }

    // An unscaled import through ImportGR; the drawn bands of its metafile.
    std::vector<DrawnBand> ImportBands(const std::string &path, uint16_t *rc)
    {
        ImportRequest request = MakeRequest(path);
        ImportResult result;
        *rc = ImportGR(hdc_, &request, &result, NULL);
        // On failure the result is empty and there is no metafile to read, so callers look at rc
        // before the bands.
        if (*rc != TIF_OK)
            return {};
        // The bytes are taken out before the handle is deleted, and the checks that follow use
        // only this copy.
        std::vector<uint8_t> bytes = MetafileBytes(result.metafile);
        DeleteMetaFile(result.metafile);
        EXPECT_TRUE(metafile_check::RecordedSoundly(bytes, result.bounds.right, result.bounds.bottom));
        return StretchDibBands(Records(bytes));
    }

    // The reader called directly on a context prepared as the driver would, so
    // that the bands drawn before a failure can be seen.
    uint16_t ReadDirectly(const std::string &path, std::vector<DrawnBand> *bands)
    {
        // Zeroed, so that after an early failure the clean-up below finds a null palette and not a
        // stray handle.
        ImportContext *ctx = (ImportContext *)HeapAlloc(filterHeap, HEAP_ZERO_MEMORY, sizeof(ImportContext));
        ctx->hdcRef = hdc_;
        ctx->hFile = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, NULL);
        // Stands if the file cannot be opened. Otherwise each step of the condition overwrites it,
        // and the first failure skips the steps after it and is what the caller gets.
        uint16_t rc = TIF_ERR_PARAM;
        if (ctx->hFile != INVALID_HANDLE_VALUE && (rc = SelectImageDirectory(ctx)) == TIF_OK &&
            (rc = BuildColorTable(ctx)) == TIF_OK) {
            ctx->hdcMeta = CreateMetaFileA(NULL);
            // rc is not looked at before the metafile is closed: the bands recorded before a
            // failure are just what the caller wants to see.
            rc = ReadUncompressedStrips(ctx);
            HMETAFILE mf = CloseMetaFile(ctx->hdcMeta);
            *bands = StretchDibBands(Records(MetafileBytes(mf)));
            DeleteMetaFile(mf);
        }
        // Reached on every path, success or failure, because ShortAndMissingStrips compares the
        // number of live heap blocks before and after. The context goes last, since the other
        // releases read their pointers from it.
        ReleaseDirectoryArrays(ctx);
        HeapFree(filterHeap, 0, ctx->bitmapInfo);
        if (ctx->hPalette)
            DeleteObject(ctx->hPalette);
        if (ctx->hFile != INVALID_HANDLE_VALUE)
            CloseHandle(ctx->hFile);
        HeapFree(filterHeap, 0, ctx);
        return rc;
    }
    HDC hdc_ = nullptr;
};

TEST_F(UncompressedTest, BandHeightsAndBandContents)
{
    struct Case {
        const char *name;
        uint32_t width, height, bits, samples, photometric, rowsPerStrip;
        ByteOrder order;
        // Each height is 32000 / stride, but at least 1. A row of 1001 pixels at 24 bits takes
        // 3003 bytes, padded to 3004; 32000 / 3004 is 10, so 25 rows give 10, 10 and 5.
        std::vector<int> heights;
    } cases[] = {
        {"exactly 32000 bytes: one band", 1000, 32, 8, 1, 1, 0, ByteOrder::kLittle, {32}},
        {"one row more: 32000 / stride rows", 1000, 33, 8, 1, 1, 0, ByteOrder::kLittle, {32, 1}},
        {"1000 x 100 in strips of 10", 1000, 100, 8, 1, 1, 10, ByteOrder::kLittle, {32, 32, 32, 4}},
        {"bilevel, stride 128", 1001, 300, 1, 1, 0, 64, ByteOrder::kBig, {250, 50}},
        {"4-bit odd width, strips of 3", 33, 20, 4, 1, 3, 3, ByteOrder::kBig, {20}},
        {"24-bit odd width: padding, red and blue", 33, 50, 8, 3, 2, 7, ByteOrder::kLittle, {50}},
        {"24-bit several bands", 1001, 25, 8, 3, 2, 4, ByteOrder::kBig, {10, 10, 5}},
        {"24-bit rows of 32400 bytes: one row a band", 10800, 3, 8, 3, 2, 2, ByteOrder::kLittle, {1, 1, 1}},
        {"8-bit rows of 32001 bytes: one row a band", 32001, 2, 8, 1, 1, 0, ByteOrder::kBig, {1, 1}},
    };
    for (const Case &c : cases) {
        TestImage image = MakeTestImage(c.width, c.height, c.bits, c.samples, c.photometric);
        TiffOptions options;
        options.order = c.order;
        options.rowsPerStrip = c.rowsPerStrip;
        uint16_t rc = 0;
        std::vector<DrawnBand> bands = ImportBands(WriteTempFile("bands.tif", MakeTiff(image, options)), &rc);
        ASSERT_EQ(rc, TIF_OK) << c.name;
        ExpectBands(bands, image, c.heights, c.name);
    }
}

TEST_F(UncompressedTest, RowsAreTakenFromWhereverTheStripsLie)
{
    // Strips in reverse order with junk before each: every piece of a band
    // must seek to its own strip, the first one into the middle of a strip.
    TestImage image = MakeTestImage(1000, 100, 8, 1, 1, 5);
    std::vector<uint32_t> reverse = NaturalOrder(10);
    std::reverse(reverse.begin(), reverse.end());
    uint16_t rc = 0;
    std::vector<DrawnBand> bands = ImportBands(WriteTempFile("scattered.tif", StripsLastFile(image, 10, 10, reverse)), &rc);
    ASSERT_EQ(rc, TIF_OK);
    // Bands and strips do not line up: the second band covers rows 32 to 63, so it starts at the
    // third row of strip 3 and takes pieces from strips 3 to 6, which lie in the file in falling
    // order.
    ExpectBands(bands, image, {32, 32, 32, 4}, "reversed strips");
}

TEST_F(UncompressedTest, ShortAndMissingStrips)
{
    TestImage image = MakeTestImage(1000, 100, 8, 1, 1, 6);
    const std::vector<uint8_t> whole = StripsLastFile(image, 10, 10, NaturalOrder(10));
    const size_t dataStart = whole.size() - (10 * 7 + image.pixels.size()); // before strip 0's junk
    // Where strip s's pixels begin: the junk of strips 0 to s, then s whole strips of 10 rows of
    // 1000 bytes.
    auto stripData = [&](uint32_t s) { return dataStart + 7 * (s + 1) + (size_t)s * 10 * 1000; };
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        uint16_t rc;
        // A band that lacks a row is not drawn at all. Strip 5 holds rows 50 to 59, so a cut in it
        // spoils the band of rows 32 to 63 and only the first band remains. Strip 9 starts at row
        // 90, inside the third band (64 to 95), so two remain.
        std::vector<int> heights; // bands drawn
        size_t zeroFrom;          // image bytes from here are expected zero
    } cases[] = {
        {"last strip 1500 bytes short: accepted, the rest zero", {whole.begin(), whole.end() - 1500}, TIF_OK,
         {32, 32, 32, 4}, image.pixels.size() - 1500},
        {"file ends inside strip 5: bands before it drawn", {whole.begin(), whole.begin() + (std::ptrdiff_t)(stripData(5) + 4000)},
         TIF_ERR_FORMAT, {32}, SIZE_MAX},
        {"file ends before strip 9", {whole.begin(), whole.begin() + (std::ptrdiff_t)stripData(9) - 7}, TIF_ERR_FORMAT,
         {32, 32}, SIZE_MAX},
        {"five offsets for ten strips", StripsLastFile(image, 10, 5, NaturalOrder(10)), TIF_ERR_FORMAT, {32},
         SIZE_MAX},
    };
    for (const Case &c : cases) {
        // Counted for each case, so that a block left behind on one of the failing paths is
        // reported under that case's name.
        int64_t blocks = LiveHeapBlocks();
        std::vector<DrawnBand> bands;
        EXPECT_EQ(ReadDirectly(WriteTempFile("short.tif", c.file), &bands), c.rc) << c.name;
        ExpectBands(bands, image, c.heights, c.name, c.zeroFrom);
        EXPECT_EQ(LiveHeapBlocks(), blocks) << c.name;
    }
}

TEST_F(UncompressedTest, ScaledBandsStayWithinTheDeviceBitmapLimit)
{
    // 800 pixels at 24 bits on the device: rows of 2400 bytes, 60000 / 2400 = 25
    // rows a band at 96 dpi on 96 dpi, zoom 1.
    TiffOptions at96;
    at96.xResNum = at96.yResNum = 96;
    std::string path = WriteTempFile("scaled.tif", MakeTiff(MakeTestImage(800, 100, 8, 1, 1), at96));
    HGLOBAL info = MakeInfo(QUILL_TIF_FLAG_SCALE, 1, 1);
    ImportRequest request = MakeRequest(path);
    ImportResult result;
    ASSERT_EQ(ImportGR(hdc_, &request, &result, info), TIF_OK);
    GlobalFree(info);
    std::vector<BlitBand> bands = DibBitBltBands(Records(MetafileBytes(result.metafile)));
    DeleteMetaFile(result.metafile);
    // 100 rows at 25 a band. This is an ASSERT because the loop below would pass without checking
    // anything if no band were drawn.
    ASSERT_EQ(bands.size(), 4u);
    for (size_t i = 0; i < bands.size(); i++) {
        EXPECT_EQ(bands[i].yDst, 25 * (int)i);
        EXPECT_EQ(bands[i].height, 25);
        EXPECT_EQ(bands[i].width, 800);
    }
}

TEST(UncompressedBandLimit, ExactProductsAndZeroDivisors)
{
    // The expected limits follow (60000 / scaledRowBytes) * zoomDen * yDpi / (zoomNum * devDpiY),
    // with the first quotient cut to a whole number. For 7000 bytes that is 8 * 300 / 96 = 25,
    // where dividing only once at the end would give 26. A result too large for 32 bits stops at
    // UINT32_MAX.
    struct Case {
        const char *name;
        uint32_t scaledRowBytes, zoomNum, zoomDen, yDpi, devDpiY;
        uint16_t rc;
        uint32_t limit;
    } cases[] = {
        {"example: 25 rows", 2400, 1, 1, 96, 96, TIF_OK, 25},
        {"quotient truncates first", 7000, 1, 1, 300, 96, TIF_OK, 25}, // 8 * 300 / 96
        {"rows above 60000 bytes: 0", 60004, 1, 1, 96, 96, TIF_OK, 0},
        {"products beyond 32 bits", 4, 1, 65535, 4000000000u, 1, TIF_OK, UINT32_MAX},
        {"divisor beyond 32 bits", 4, 65535, 65535, 4000000000u, 4000000000u, TIF_OK, 15000},
        {"zero zoom numerator", 2400, 0, 1, 96, 96, TIF_ERR_EXCEPTION, 0},
        {"zero device resolution", 2400, 1, 1, 96, 0, TIF_ERR_EXCEPTION, 0},
    };
    for (const Case &c : cases) {
        // Only the five numbers of the formula are set; the calculation needs no file and no
        // device.
        ImportContext ctx{};
        ctx.scaledRowBytes = c.scaledRowBytes;
        ctx.zoomNum = c.zoomNum;
        ctx.zoomDen = c.zoomDen;
        ctx.yDpi = c.yDpi;
        ctx.devDpiY = c.devDpiY;
        uint32_t limit = 0;
        EXPECT_EQ(ScaledBandLimit(&ctx, &limit), c.rc) << c.name;
        // On an error only the code is compared, so what the limit holds then is left open.
        if (c.rc == TIF_OK) {
            EXPECT_EQ(limit, c.limit) << c.name;
        }
    }
}

} // namespace
