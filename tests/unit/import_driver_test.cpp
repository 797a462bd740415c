// The import driver: argument checks, the wait cursor, the options block, the
// retry without scaling, the zero divisors of the scaling set-up, the 16-bit
// extent limit, the window extent, and clean-up after every allocation and GDI
// failure (nothing leaks on any path).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>

#include "core/result_codes.h"
#include "filter/filter.h"
#include "platform/portable/testing.h"
#include "tests/fixtures/filter_setup.h"
#include "tests/fixtures/images.h"
#include "tests/fixtures/tiff_writer.h"
#include "tests/unit/import_harness.h"
#include "tests/unit/metafile_check.h"

using namespace harness;

namespace {

std::string ImageFile(const std::string &name, const TestImage &image, TiffOptions options = {})
{
    return WriteTempFile(name, MakeTiff(image, options));
}

struct LiveCounts {
    int64_t heapBlocks, gdiObjects, metafiles, files, globals;
    static LiveCounts Now()
    {
        return {LiveHeapBlocks(), LiveGdiObjects(), LiveMetafiles(), LiveFileHandles(), LiveGlobalBlocks()};
    }
};

void ExpectSameCounts(const LiveCounts &before, const std::string &where)
{
    LiveCounts now = LiveCounts::Now();
    EXPECT_EQ(now.heapBlocks, before.heapBlocks) << where;
    EXPECT_EQ(now.gdiObjects, before.gdiObjects) << where;
    EXPECT_EQ(now.metafiles, before.metafiles) << where;
    EXPECT_EQ(now.files, before.files) << where;
    EXPECT_EQ(now.globals, before.globals) << where;
}

// Calls ImportGR and checks that the wait cursor was shown once and everything
// about the cursor is as it was afterwards, whatever the outcome.
uint16_t Import(HDC hdc, const ImportRequest *request, ImportResult *result, HGLOBAL info)
{
    CursorRecord before = CurrentCursorRecord();
    uint16_t rc = ImportGR(hdc, request, result, info);
    CursorRecord after = CurrentCursorRecord();
    EXPECT_EQ(after.waitCursorSets, before.waitCursorSets + 1);
    EXPECT_EQ(after.showCount, before.showCount);
    EXPECT_EQ(after.current, before.current);
    return rc;
}

class ImportDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureFilterLoaded();
        ClearFailureInjection();
        hdc_ = MakeDevice();
        ASSERT_NE(hdc_, nullptr);
    }
    void TearDown() override
    {
        ClearFailureInjection();
        DeleteDC(hdc_);
    }
    // Imports path; on success returns the metafile bytes and deletes the handle.
    uint16_t Run(const std::string &path, HGLOBAL info, ImportResult *result, std::vector<uint8_t> *bytes = nullptr)
    {
        ImportRequest request = MakeRequest(path);
        memset(result, 0xAB, sizeof *result);
        uint16_t rc = Import(hdc_, &request, result, info);
        if (rc == TIF_OK) {
            std::vector<uint8_t> recorded = MetafileBytes(result->metafile);
            EXPECT_TRUE(metafile_check::RecordedSoundly(recorded, result->bounds.right, result->bounds.bottom));
            if (bytes)
                *bytes = recorded;
            DeleteMetaFile(result->metafile);
        }
        return rc;
    }
    HDC hdc_ = nullptr;
};

// Pages with chosen protections, unmapped at the end of the test.
class Pages {
public:
    explicit Pages(size_t count) : size_(count * (size_t)sysconf(_SC_PAGESIZE))
    {
        base_ = (uint8_t *)mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    ~Pages() { munmap(base_, size_); }
    uint8_t *Page(size_t i) const { return base_ + i * (size_t)sysconf(_SC_PAGESIZE); }
    void Protect(size_t i, int prot) const { mprotect(Page(i), (size_t)sysconf(_SC_PAGESIZE), prot); }

private:
    size_t size_;
    uint8_t *base_;
};

TEST_F(ImportDriverTest, UnusableArgumentsAreRefusedBeforeAnythingIsOpened)
{
    std::string path = ImageFile("args.tif", MakeTestImage(5, 4, 8, 1, 1));
    Pages pages(2);
    pages.Protect(1, PROT_NONE);
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    // A request that ends at an unreadable page and whose path has no NUL: a
    // reader that looked for the path's end would run into the page.
    ImportRequest *noNul = (ImportRequest *)(pages.Page(1) - sizeof(ImportRequest));
    memset(noNul, 'a', sizeof *noNul);
    const ImportRequest *unreadable = (const ImportRequest *)pages.Page(1);
    const ImportRequest *halfReadable = (const ImportRequest *)(pages.Page(1) - 100);
    ASSERT_GT(page, sizeof(ImportRequest));

    Pages readOnly(1);
    readOnly.Protect(0, PROT_READ);

    ImportRequest good = MakeRequest(path);
    ImportResult result;
    struct Case {
        const char *name;
        bool nullDevice;
        const ImportRequest *request;
        ImportResult *result;
    } cases[] = {
        {"null reference device", true, &good, &result},
        {"null request", false, nullptr, &result},
        {"request on an unreadable page", false, unreadable, &result},
        {"request partly readable", false, halfReadable, &result},
        {"path without NUL", false, noNul, &result},
        {"null result", false, &good, nullptr},
        {"result on a read-only page", false, &good, (ImportResult *)readOnly.Page(0)},
    };
    for (const Case &c : cases) {
        LiveCounts before = LiveCounts::Now();
        HGLOBAL info = MakeInfo(QUILL_TIF_FLAG_SCALE);
        memset(&result, 0x5A, sizeof result);
        EXPECT_EQ(Import(c.nullDevice ? nullptr : hdc_, c.request, c.result, info), TIF_ERR_PARAM) << c.name;
        // No attempt ran past the checks: the block was never locked.
        EXPECT_EQ(ReadInfo(info).unscaled, 1) << c.name;
        EXPECT_EQ(((uint8_t *)&result)[0], 0x5A) << c.name;
        GlobalFree(info);
        ExpectSameCounts(before, c.name);
    }
}

TEST_F(ImportDriverTest, FilterInfoBlockAndUnwritableOut)
{
    int64_t globals = LiveGlobalBlocks();
    HGLOBAL h = NULL;
    ASSERT_EQ(GetFilterInfo(7, 9, &h), 2);
    ASSERT_NE(h, nullptr);
    const uint8_t *p = (const uint8_t *)GlobalLock(h);
    const uint8_t expected[20] = {'D', 'B', 'S', '0', 5, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(p, p + 20), std::vector<uint8_t>(expected, expected + 20));
    GlobalUnlock(h);
    GlobalFree(h);

    Pages readOnly(1);
    readOnly.Protect(0, PROT_READ);
    EXPECT_EQ(GetFilterInfo(0, 0, nullptr), 2);
    EXPECT_EQ(GetFilterInfo(0, 0, (HGLOBAL *)readOnly.Page(0)), 2);
    EXPECT_EQ(LiveGlobalBlocks(), globals);

    FailNextGlobalAlloc();
    h = NULL;
    EXPECT_EQ(GetFilterInfo(0, 0, &h), 0);
    FailNextGlobalLock();
    EXPECT_EQ(GetFilterInfo(0, 0, &h), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(LiveGlobalBlocks(), globals);
}

TEST_F(ImportDriverTest, DllMainAttachTwiceKeepsItsHeap)
{
    HANDLE heap = filterHeap;
    int64_t heaps = LiveHeaps();
    EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(filterHeap, heap);
    EXPECT_EQ(LiveHeaps(), heaps);
    EXPECT_TRUE(DllMain(nullptr, DLL_THREAD_ATTACH, nullptr));
    EXPECT_EQ(filterHeap, heap);
}

TEST_F(ImportDriverTest, MissingFileIsParamWithAndWithoutRetry)
{
    std::string path = WriteTempFile("present.tif", {}) + ".missing";
    ImportResult result;
    LiveCounts before = LiveCounts::Now();
    EXPECT_EQ(Run(path, NULL, &result), TIF_ERR_PARAM);

    HGLOBAL info = MakeInfo(QUILL_TIF_FLAG_SCALE, 1, 1);
    EXPECT_EQ(Run(path, info, &result), TIF_ERR_PARAM);
    // The second attempt, which never scales, wrote 1 back.
    EXPECT_EQ(ReadInfo(info).unscaled, 1);
    GlobalFree(info);
    ExpectSameCounts(before, "missing file");
}

TEST_F(ImportDriverTest, LockFailureEndsWithoutRetry)
{
    std::string path = ImageFile("lock.tif", MakeTestImage(5, 4, 8, 1, 1));
    HGLOBAL info = MakeInfo(QUILL_TIF_FLAG_SCALE);
    LiveCounts before = LiveCounts::Now();
    ImportResult result;
    FailNextGlobalLock();
    EXPECT_EQ(Run(path, info, &result), TIF_ERR_LOCK);
    EXPECT_EQ(ReadInfo(info).unscaled, 1); // never locked, so never retried
    ExpectSameCounts(before, "lock failure");
    GlobalFree(info);
}

TEST_F(ImportDriverTest, ResultRecordUnscaledAndScaled)
{
    struct Case {
        const char *name;
        uint32_t width, height, xRes, yRes;
        bool scale;
        uint16_t zoomNum, zoomDen;
        int deviceDpiX, deviceDpiY;
        int32_t right, bottom;
        uint32_t unitsPerInch;
    } cases[] = {
        {"unscaled: image size and the file's dpi", 30, 20, 300, 150, false, 1, 1, 96, 96, 30, 20, 300},
        // 96 * 30 * 3 / (300 * 2) = 14 and 96 * 3 * 20 / (2 * 150) = 19.
        {"scaled at 3/2", 30, 20, 300, 150, true, 3, 2, 96, 96, 14, 19, 96},
        // A scaled width below one pixel becomes 1; the height has no floor.
        {"scaled at 1/400", 30, 20, 300, 150, true, 1, 400, 96, 96, 1, 0, 96},
        // Resolutions below 2 are the device's own, each in its direction:
        // 144 * 20 / 144 and 72 * 30 / 72.
        {"1 dpi on a 144 x 72 device", 20, 30, 1, 1, true, 1, 1, 144, 72, 20, 30, 144},
        {"0 dpi across, 1 down, on a 72 x 144 device", 20, 30, 0, 1, true, 1, 1, 72, 144, 20, 30, 72},
        {"1 dpi unscaled: units per inch as the file says", 20, 30, 1, 1, false, 1, 1, 144, 72, 20, 30, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffOptions options;
        options.xResNum = c.xRes;
        options.yResNum = c.yRes;
        std::string path = ImageFile("result.tif", MakeTestImage(c.width, c.height, 8, 1, 1), options);
        HDC device = MakeDevice(c.deviceDpiX, c.deviceDpiY);
        std::swap(device, hdc_);
        HGLOBAL info = c.scale ? MakeInfo(QUILL_TIF_FLAG_SCALE, c.zoomNum, c.zoomDen) : NULL;
        ImportResult result;
        EXPECT_EQ(Run(path, info, &result), TIF_OK);
        EXPECT_EQ(result.bounds.left, 0);
        EXPECT_EQ(result.bounds.top, 0);
        EXPECT_EQ(result.bounds.right, c.right);
        EXPECT_EQ(result.bounds.bottom, c.bottom);
        EXPECT_EQ(result.unitsPerInch, c.unitsPerInch);
        if (info) {
            EXPECT_EQ(ReadInfo(info).unscaled, 0);
            GlobalFree(info);
        }
        std::swap(device, hdc_);
        DeleteDC(device);
    }
}

TEST_F(ImportDriverTest, FailedScaledDecodeIsRetriedUnscaled)
{
    std::string path = ImageFile("retry.tif", MakeTestImage(40, 30, 8, 1, 3));
    HGLOBAL info = MakeInfo(QUILL_TIF_FLAG_SCALE, 1, 1);
    LiveCounts before = LiveCounts::Now();
    ImportResult result;
    FailNextGdiCreation(kGdiBitmap); // the first scaled band's device bitmap
    std::vector<uint8_t> bytes;
    ASSERT_EQ(Run(path, info, &result, &bytes), TIF_OK);
    EXPECT_EQ(result.bounds.right, 40);
    EXPECT_EQ(result.bounds.bottom, 30);
    EXPECT_EQ(result.unitsPerInch, 72u);
    EXPECT_EQ(ReadInfo(info).unscaled, 1);
    // The metafile is the unscaled one: bands drawn at image size, no blits.
    std::vector<MetafileRecord> records = Records(bytes);
    EXPECT_FALSE(StretchDibBands(records).empty());
    EXPECT_TRUE(DibBitBltBands(records).empty());
    ExpectSameCounts(before, "retry");
    GlobalFree(info);
}

// Bands the recording refuses (here a recorder limited in size, as it refuses
// any record beyond 2 GiB) end the attempt with TIF_ERR_ALLOC: a scaled
// import is retried at image size, an unscaled one fails; none reports
// success for a picture with bands missing. The first case is a 465 KB
// grey image at 2 dpi, which scales to 32736 x 32736 on a 96 dpi screen.
TEST_F(ImportDriverTest, BandsTheRecordingRefusesFailTheAttempt)
{
    struct Case {
        const char *name;
        uint32_t bits;     // 8: grey, colour path; 1: bilevel, monochrome path
        uint8_t flags;
        uint64_t limit;    // bytes the recording may hold
        uint16_t expected;
    } cases[] = {
        {"grey 682 x 682 at 2 dpi, scaled", 8, QUILL_TIF_FLAG_SCALE, 64u << 20, TIF_OK},
        {"bilevel 682 x 682 at 2 dpi, scaled", 1, QUILL_TIF_FLAG_SCALE, 8u << 20, TIF_OK},
        {"grey 682 x 682 at 2 dpi, unscaled", 8, 0, 128u << 10, TIF_ERR_ALLOC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffOptions at2;
        at2.xResNum = at2.yResNum = 2;
        at2.rowsPerStrip = 31;
        std::string path = ImageFile("refused.tif", MakeTestImage(682, 682, c.bits, 1, 1), at2);
        HGLOBAL info = MakeInfo(c.flags, 1, 1);
        LiveCounts before = LiveCounts::Now();
        LimitMetafileBytes(c.limit);
        ImportResult result;
        std::vector<uint8_t> bytes;
        uint16_t rc = Run(path, info, &result, &bytes);
        LimitMetafileBytes(0);
        EXPECT_STREQ(ResultCodeName(rc), ResultCodeName(c.expected));
        ExpectSameCounts(before, c.name);
        if (rc == TIF_OK) {
            // The unscaled retry's picture, every row of it.
            EXPECT_EQ(ReadInfo(info).unscaled, 1);
            EXPECT_EQ(result.bounds.right, 682);
            EXPECT_EQ(result.bounds.bottom, 682);
            EXPECT_EQ(result.unitsPerInch, 2u);
            std::vector<MetafileRecord> records = Records(bytes);
            EXPECT_TRUE(DibBitBltBands(records).empty());
            int rows = 0;
            for (const DrawnBand &band : StretchDibBands(records)) {
                EXPECT_EQ(band.yDst, rows);
                rows += band.height;
            }
            EXPECT_EQ(rows, 682);
        }
        GlobalFree(info);
    }
}

TEST_F(ImportDriverTest, RepeatedStripOffsetsImportAsTheirLastEntryAndAreNotRead)
{
    // 2000 StripOffsets entries naming 16000 bytes each (the file's own first
    // bytes) before the real one: the image is what the last entry says, and
    // the walk reads the directory, not 2000 arrays, on each attempt.
    const uint32_t kSide = 128;
    std::vector<uint8_t> pixels(kSide * kSide);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = (uint8_t)(i * 7 + i / kSide);
    auto build = [&](uint32_t repeats) {
        TiffWriter w;
        w.Dir().Long(256, kSide).Long(257, kSide).Short(258, 8).Short(262, 1);
        for (uint32_t i = 0; i < repeats; i++)
            w.RawEntry(273, kTiffLong, 4000, 0);
        w.Strips({pixels});
        return w.Build();
    };
    std::vector<uint8_t> plainFile = build(0), repeatedFile = build(2000);
    std::string plain = WriteTempFile("plain.tif", plainFile), repeated = WriteTempFile("repeated.tif", repeatedFile);
    struct Case {
        const char *name;
        uint8_t flags;
        bool failScaledBand; // the scaled attempt fails and the import is made again unscaled
    } cases[] = {
        {"unscaled", 0, false},
        {"scaled", QUILL_TIF_FLAG_SCALE, false},
        {"scaled attempt failing, retried unscaled", QUILL_TIF_FLAG_SCALE, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HGLOBAL info = MakeInfo(c.flags, 1, 1);
        std::vector<uint8_t> expected, got;
        ImportResult result;
        if (c.failScaledBand)
            FailNextGdiCreation(kGdiBitmap);
        ASSERT_EQ(Run(plain, info, &result, &expected), TIF_OK);
        if (c.failScaledBand)
            FailNextGdiCreation(kGdiBitmap);
        int64_t readBefore = FileBytesRead();
        ASSERT_EQ(Run(repeated, info, &result, &got), TIF_OK);
        const int64_t attempts = c.failScaledBand ? 2 : 1;
        EXPECT_LE(FileBytesRead() - readBefore, attempts * 2 * (int64_t)repeatedFile.size());
        EXPECT_EQ(ReadInfo(info).unscaled, c.flags && !c.failScaledBand ? 0 : 1);
        EXPECT_EQ(got, expected);
        GlobalFree(info);
    }
}

// Divisors that are zero end the attempt as a processor exception would: no retry.
TEST_F(ImportDriverTest, ZeroDivisorsEndWithExceptionAndNoRetry)
{
    TiffOptions lowResolution;
    lowResolution.xResNum = lowResolution.yResNum = 1; // below 2 dpi: the device's are used
    std::string path = ImageFile("zero.tif", MakeTestImage(12, 10, 8, 1, 1), lowResolution);
    struct Case {
        const char *name;
        int dpiX, dpiY;
        uint16_t zoomNum, zoomDen;
    } cases[] = {
        {"zoom denominator 0", 96, 96, 1, 0},
        {"device without horizontal resolution", 0, 96, 1, 1},
        {"device without vertical resolution", 96, 0, 1, 1},
        {"zoom numerator 0 (band limit)", 96, 96, 0, 1},
    };
    for (const Case &c : cases) {
        HDC device = MakeDevice(c.dpiX, c.dpiY);
        ASSERT_NE(device, nullptr) << c.name;
        HGLOBAL info = MakeInfo(QUILL_TIF_FLAG_SCALE, c.zoomNum, c.zoomDen);
        LiveCounts before = LiveCounts::Now();
        ImportRequest request = MakeRequest(path);
        ImportResult result;
        memset(&result, 0x5A, sizeof result);
        EXPECT_EQ(Import(device, &request, &result, info), TIF_ERR_EXCEPTION) << c.name;
        EXPECT_EQ(ReadInfo(info).unscaled, 0) << c.name << ": retried";
        EXPECT_EQ(((uint8_t *)&result)[0], 0x5A) << c.name;
        ExpectSameCounts(before, c.name);
        GlobalFree(info);
        DeleteDC(device);
    }
}

TEST_F(ImportDriverTest, ExtentsBeyond16BitsAreRefused)
{
    std::string wide = ImageFile("wide.tif", MakeTestImage(32768, 1, 1, 1, 1));
    std::string widest = ImageFile("widest.tif", MakeTestImage(32767, 2, 1, 1, 1));
    std::string tall = ImageFile("tall.tif", MakeTestImage(1, 32768, 1, 1, 1));
    std::string small = ImageFile("small.tif", MakeTestImage(1000, 2, 8, 1, 1));
    ImportResult result;
    LiveCounts before = LiveCounts::Now();
    EXPECT_EQ(Run(wide, NULL, &result), TIF_ERR_FORMAT);
    EXPECT_EQ(Run(tall, NULL, &result), TIF_ERR_FORMAT);
    ASSERT_EQ(Run(widest, NULL, &result), TIF_OK);
    EXPECT_EQ(result.bounds.right, 32767);

    // Scaled to 96 / 72 * 30 = 40 times 1000 pixels: refused, then imported unscaled.
    HGLOBAL info = MakeInfo(QUILL_TIF_FLAG_SCALE, 30, 1);
    ASSERT_EQ(Run(small, info, &result), TIF_OK);
    EXPECT_EQ(result.bounds.right, 1000);
    EXPECT_EQ(ReadInfo(info).unscaled, 1);
    GlobalFree(info);
    ExpectSameCounts(before, "extents");
}

TEST_F(ImportDriverTest, WindowExtentRecordsFollowTheBounds)
{
    std::string path = ImageFile("window.tif", MakeTestImage(30, 20, 4, 1, 0));
    struct Case {
        const char *name;
        uint8_t flags;
        int right, bottom; // 0: no window records expected
    } cases[] = {
        {"no window", QUILL_TIF_FLAG_SCALE, 0, 0},
        {"window unscaled", QUILL_TIF_FLAG_WINDOW, 30, 20},
        {"window scaled 96/72", QUILL_TIF_FLAG_WINDOW | QUILL_TIF_FLAG_SCALE, 40, 26},
    };
    for (const Case &c : cases) {
        HGLOBAL info = MakeInfo(c.flags);
        ImportResult result;
        std::vector<uint8_t> bytes;
        ASSERT_EQ(Run(path, info, &result, &bytes), TIF_OK) << c.name;
        GlobalFree(info);
        std::vector<MetafileRecord> records = Records(bytes);
        ASSERT_FALSE(records.empty()) << c.name;
        int org = 0, ext = 0;
        for (const MetafileRecord &r : records) {
            if (r.function == kMetaSetWindowOrg) {
                org++;
                EXPECT_EQ(Param16(r, 0), 0);
                EXPECT_EQ(Param16(r, 2), 0);
            } else if (r.function == kMetaSetWindowExt) {
                ext++;
                EXPECT_EQ(Param16(r, 0), c.bottom) << c.name;
                EXPECT_EQ(Param16(r, 2), c.right) << c.name;
            }
        }
        EXPECT_EQ(org, c.right ? 1 : 0) << c.name;
        EXPECT_EQ(ext, c.right ? 1 : 0) << c.name;
        if (c.right) {
            EXPECT_EQ(result.bounds.right, c.right) << c.name;
            EXPECT_EQ(result.bounds.bottom, c.bottom) << c.name;
        }
    }
}

// Fails the kth allocation (or GDI creation) of one import, for every k that a
// clean import of the same file makes, and checks the outcome and that nothing
// is left behind.
struct Injection {
    const char *name;
    std::function<void(uint32_t)> fail;
    std::function<int64_t()> made;
};

class ImportDriverFailures : public ImportDriverTest {
protected:
    void FailEachInTurn(const Injection &injection, const std::string &path, uint8_t flags,
                        const std::function<void(uint16_t, const ImportResult &, uint16_t)> &check)
    {
        ImportResult result;
        HGLOBAL info = MakeInfo(flags, 1, 1);
        int64_t cleanStart = injection.made();
        ASSERT_EQ(Run(path, info, &result), TIF_OK);
        int64_t clean = injection.made() - cleanStart;
        GlobalFree(info);
        ASSERT_GT(clean, 0);
        for (int64_t k = 1; k <= clean; k++) {
            SCOPED_TRACE(std::string(injection.name) + " k=" + std::to_string(k));
            LiveCounts before = LiveCounts::Now();
            info = MakeInfo(flags, 1, 1);
            injection.fail((uint32_t)k);
            uint16_t rc = Run(path, info, &result);
            ClearFailureInjection();
            check(rc, result, ReadInfo(info).unscaled);
            GlobalFree(info);
            ExpectSameCounts(before, "after the failure");
            EXPECT_EQ(UnknownHandleUses(), 0);
        }
    }
};

TEST_F(ImportDriverFailures, EveryAllocationAndGdiCreationFailingInTurn)
{
    // 72 dpi on a 96 dpi device: three scaled bands (18 + 18 + 14 rows of 800
    // pixels at 24 bits), one band unscaled.
    TiffOptions strips;
    strips.rowsPerStrip = 7;
    std::string path = ImageFile("inject.tif", MakeTestImage(600, 50, 8, 1, 3), strips);
    const Injection heap{"heap", FailNthHeapAllocation, HeapAllocationsMade};
    const Injection gdi{"gdi", FailNthGdiCreation, GdiCreationsMade};

    // Unscaled: a failed allocation is TIF_ERR_ALLOC, or TIF_ERR_FORMAT for an
    // array of the directory; a failed GDI creation is TIF_ERR_ALLOC (metafile),
    // TIF_ERR_METAFILE (closing) or nothing (palette).
    auto allocationFailed = [](uint16_t rc, const ImportResult &, uint16_t) {
        EXPECT_TRUE(rc == TIF_ERR_ALLOC || rc == TIF_ERR_FORMAT) << rc;
    };
    FailEachInTurn(heap, path, 0, allocationFailed);
    FailEachInTurn(gdi, path, 0, [](uint16_t rc, const ImportResult &result, uint16_t) {
        EXPECT_TRUE(rc == TIF_ERR_ALLOC || rc == TIF_ERR_METAFILE || rc == TIF_OK) << rc;
        if (rc == TIF_OK) {
            EXPECT_EQ(result.bounds.right, 600);
        }
    });

    // Scaled: a failure is retried without scaling, except for the context of
    // the first attempt, which ends the call before any retry.
    auto retried = [](uint16_t rc, const ImportResult &result, uint16_t unscaled) {
        if (rc == TIF_ERR_ALLOC && unscaled == 1)
            return; // the first context; unscaled was never written
        ASSERT_EQ(rc, TIF_OK);
        // Unscaled after a retry; scaled when only the palette failed.
        EXPECT_EQ(result.bounds.right, unscaled == 1 ? 600 : 800);
    };
    FailEachInTurn(heap, path, QUILL_TIF_FLAG_SCALE, retried);
    FailEachInTurn(gdi, path, QUILL_TIF_FLAG_SCALE, retried);

    // On a palette device the palette is made and selected too.
    DeleteDC(hdc_);
    hdc_ = MakeDevice(96, 96, 1, 8);
    ASSERT_NE(hdc_, nullptr);
    FailEachInTurn(heap, path, 0, allocationFailed);
    FailEachInTurn(gdi, path, 0, [](uint16_t rc, const ImportResult &, uint16_t) {
        EXPECT_TRUE(rc == TIF_ERR_ALLOC || rc == TIF_ERR_METAFILE || rc == TIF_OK) << rc;
    });
    FailEachInTurn(heap, path, QUILL_TIF_FLAG_SCALE, retried);
    FailEachInTurn(gdi, path, QUILL_TIF_FLAG_SCALE, retried);
}

} // namespace

TEST_F(ImportDriverTest, CentimetreResolutionsGiveTheirDpi)
{
    // A 300 x 200 image whose resolutions are per centimetre (ResolutionUnit 3)
    // gives the resolution per inch, truncated: unscaled as its units per inch,
    // scaled to a 96-dpi device as its picture's size. Writers that keep large
    // fractions must not see them wrap.
    struct Case {
        const char *name;
        uint32_t xNum, xDen, yNum, yDen;
        bool unitFirst; // ResolutionUnit before the resolution entries: they stay as they are
        uint32_t xDpi;  // units per inch unscaled
        int32_t right, bottom; // scaled
    } cases[] = {
        {"118 and 40 per cm: 299 and 101 dpi", 118, 1, 40, 1, false, 299, 96, 190},
        {"59/2 per cm down: 74 dpi", 118, 1, 59, 2, false, 299, 96, 259},
        // 71.9988 dpi: a writer's 72 dpi, whose numerator times 254 passes 2^32.
        {"475566976/16777216 per cm: 71 dpi", 475566976, 16777216, 475566976, 16777216, false, 71, 405, 270},
        // 95.987 dpi: a writer's 96 dpi.
        {"4294967295/113653537 per cm: 95 dpi", 4294967295u, 113653537, 4294967295u, 113653537, false, 95, 303, 202},
        {"2^31/2^25 (64 per cm): 162 dpi", 0x80000000u, 0x2000000u, 1, 1, false, 162, 177, 9600},
        {"4294967295 per cm saturates at 2^32 - 1 dpi", 4294967295u, 1, 1, 1, false, 4294967295u, 1, 9600},
        {"unit before the entries: 28 and 37 pixels per inch as written", 475566976, 16777216, 4294967295u,
         113653537, true, 28, 1028, 518},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffWriter w;
        w.Dir().Long(256, 300).Long(257, 200).Short(258, 8).Short(262, 1);
        w.Strips({std::vector<uint8_t>(300 * 200, 0x80)});
        if (c.unitFirst)
            w.Short(296, 3);
        w.Rational(282, c.xNum, c.xDen).Rational(283, c.yNum, c.yDen);
        if (!c.unitFirst)
            w.Short(296, 3);
        const std::string path = WriteTempFile("centimetres.tif", w.Build());
        ImportResult result;
        ASSERT_EQ(Run(path, NULL, &result), TIF_OK);
        EXPECT_EQ(result.unitsPerInch, c.xDpi);
        EXPECT_EQ(result.bounds.right, 300);
        EXPECT_EQ(result.bounds.bottom, 200);
        HGLOBAL info = MakeInfo(QUILL_TIF_FLAG_SCALE);
        ASSERT_EQ(Run(path, info, &result), TIF_OK);
        EXPECT_EQ(ReadInfo(info).unscaled, 0);
        EXPECT_EQ(result.bounds.right, c.right);
        EXPECT_EQ(result.bounds.bottom, c.bottom);
        EXPECT_EQ(result.unitsPerInch, 96u);
        GlobalFree(info);
    }
}
