// The reader form of the metafile (host/forms/reader_form.h): every corpus
// file in every import mode, and bitmaps the filter never draws but GDI
// records, rewritten and played by our own player: the same pixels as the
// host's form, only bitmap records every reader draws, bands merged.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "host/forms/reader_form.h"
#include "host/import/import_file.h"
#include "host/preview/wmf_player.h"
#include "platform/win32.h"
#include "tests/fixtures/corpus.h"
#include "tests/fixtures/filter_setup.h"
#include "tests/fixtures/tiff_writer.h"

namespace {

uint32_t U32(const uint8_t *p) { return (uint32_t)p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
int16_t I16(const uint8_t *p) { return (int16_t)(p[0] | (p[1] << 8)); }

// Plays a metafile at width x height; the raster's pixels, or a message.
std::string Play(const std::vector<uint8_t> &bytes, uint32_t width, uint32_t height, Raster *out)
{
    std::string error;
    return PlayMetafile(bytes.data(), bytes.size(), width, height, out, &error) ? std::string() : error;
}

// A META_STRETCHDIB as the reader form writes its bands: one pixel per unit,
// a bottom-up DIB of 1, 4, 8 or 24 bits, BI_RGB, its table's length and its
// bits' size given.
bool IsReaderBand(const MetafileRecord &rec)
{
    if (rec.function != 0x0F43 || rec.params.size() < 22 + 40)
        return false;
    const uint8_t *p = rec.params.data(), *h = p + 22;
    int16_t hSrc = I16(p + 6), wSrc = I16(p + 8), hDst = I16(p + 14), wDst = I16(p + 16);
    uint32_t width = U32(h + 4), height = U32(h + 8), bits = h[14] | (h[15] << 8);
    uint32_t table = bits <= 8 ? 1u << bits : 0;
    uint64_t rowBytes = ((uint64_t)width * bits + 31) / 32 * 4;
    return hSrc == hDst && wSrc == wDst && (uint32_t)wSrc == width && (uint32_t)hSrc == height &&
           (bits == 1 || bits == 4 || bits == 8 || bits == 24) && U32(h) == 40 && U32(h + 16) == 0 &&
           U32(h + 20) == rowBytes * height && U32(h + 32) == table &&
           rec.params.size() == 22 + 40 + 4 * table + rowBytes * height;
}

// Checks the reader form of host against it: the same pixels at the bounds'
// size, every bitmap record a reader band or a record of the host's form kept
// as it was, no two neighbouring bands left unmerged under the cap.
void CheckReaderForm(const std::vector<uint8_t> &host, uint32_t width, uint32_t height)
{
    // Appended behind bytes of an odd count, which its records' sizes must not see.
    std::vector<uint8_t> appended = {'o', 'd', 'd'};
    std::string error;
    ASSERT_TRUE(MakeReaderForm(host.data(), host.size(), &appended, &error)) << error;
    ASSERT_EQ(std::string(appended.begin(), appended.begin() + 3), "odd");
    const std::vector<uint8_t> reader(appended.begin() + 3, appended.end());
    MetafileHeader hh, rh;
    std::vector<MetafileRecord> hostRecords, readerRecords;
    ASSERT_TRUE(ParseMetafile(host.data(), host.size(), &hh, &hostRecords, &error)) << error;
    ASSERT_TRUE(ParseMetafile(reader.data(), reader.size(), &rh, &readerRecords, &error)) << error;
    EXPECT_EQ(rh.numberOfObjects, hh.numberOfObjects);
    uint32_t largest = 0;
    for (const MetafileRecord &r : readerRecords)
        largest = std::max(largest, r.sizeWords);
    EXPECT_EQ(rh.maxRecord, largest);

    for (size_t i = 0; i < readerRecords.size(); ++i) {
        const MetafileRecord &r = readerRecords[i];
        if (!IsBitmapRecord(r.function) || IsReaderBand(r))
            continue;
        bool kept = false;
        for (const MetafileRecord &h : hostRecords)
            kept = kept || (h.function == r.function && h.params == r.params);
        EXPECT_TRUE(kept) << "bitmap record " << i << " is neither a reader band nor the host's";
    }
    for (size_t i = 1; i < readerRecords.size(); ++i) {
        const MetafileRecord &a = readerRecords[i - 1], &b = readerRecords[i];
        if (!IsReaderBand(a) || !IsReaderBand(b))
            continue;
        const uint8_t *pa = a.params.data(), *pb = b.params.data();
        bool continues = I16(pa + 20) == I16(pb + 20) && I16(pa + 16) == I16(pb + 16) &&
                         I16(pa + 18) + I16(pa + 14) == I16(pb + 18) && pa[22 + 14] == pb[22 + 14] &&
                         memcmp(pa + 62, pb + 62, 4 * (pa[36] <= 8 ? 1u << pa[36] : 0)) == 0;
        bool fits = U32(pa + 42) + U32(pb + 42) <= kMaxMergedBandBytes && I16(pa + 14) + I16(pb + 14) <= 32767;
        EXPECT_FALSE(continues && fits)
            << "bands " << i - 1 << " and " << i << " could have been one";
    }

    Raster ours, theirs;
    ASSERT_EQ(Play(host, width, height, &ours), "");
    ASSERT_EQ(Play(reader, width, height, &theirs), "");
    EXPECT_TRUE(ours.rgb == theirs.rgb) << "the reader form draws other pixels";
}

TEST(ReaderForm, EveryCorpusFileInEveryModeDrawsTheHostFormsPixels)
{
    EnsureFilterLoaded();
    std::string error;
    ASSERT_TRUE(LoadFilter("", &error)) << error;
    struct Mode {
        const char *name;
        bool scale, window;
        uint16_t zoomNum, zoomDen;
        int deviceBits;
    } modes[] = {
        {"unscaled", false, false, 1, 1, 32},
        {"unscaled on a palette device", false, false, 1, 1, 8},
        {"scaled to 32 bits", true, false, 1, 1, 32},
        {"scaled with a window and zoom", true, true, 3, 7, 32},
        {"scaled to a palette device", true, false, 1, 1, 8},
        {"scaled to 16 bits", true, false, 2, 3, 16},
        {"scaled to 24 bits", true, false, 1, 1, 24},
        {"scaled to a monochrome device", true, false, 1, 1, 1},
    };
    const std::string dir = MakeTempDir("reader-form");
    size_t checked = 0;
    for (const CorpusCase &c : AllCorpusCases()) {
        const std::string path = dir + "/" + c.name + ".tif";
        ASSERT_TRUE(WriteFileBytes(path, MakeTiff(c.image, c.options)));
        for (const Mode &m : modes) {
            SCOPED_TRACE(c.name + ", " + m.name);
            ImportOptions options;
            options.scale = m.scale, options.window = m.window;
            options.zoomNum = m.zoomNum, options.zoomDen = m.zoomDen;
            options.deviceBits = m.deviceBits;
            ImportOutcome o = ImportTiffFile(path, options);
            ASSERT_TRUE(o.hostError.empty()) << o.hostError;
            if (o.code != 0)
                continue;
            int64_t w = (int64_t)o.bounds[2] - o.bounds[0], h = (int64_t)o.bounds[3] - o.bounds[1];
            ASSERT_GT(w, 0);
            ASSERT_GT(h, 0);
            CheckReaderForm(o.metafile, (uint32_t)w, (uint32_t)h);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
}

// Records a memory metafile through the platform's GDI.
struct Recording {
    HDC dc = CreateMetaFileA(NULL);
    std::vector<uint8_t> Finish()
    {
        HMETAFILE mf = CloseMetaFile(dc);
        UINT size = GetMetaFileBitsEx(mf, 0, NULL);
        std::vector<uint8_t> bytes(size);
        GetMetaFileBitsEx(mf, size, bytes.data());
        DeleteMetaFile(mf);
        return bytes;
    }
};

// A DIB of width x height pixels of bitCount bits, a table of 2^bits hues
// for 1 to 8 bits, every byte of its rows set from (x, y).
struct TestDib {
    std::vector<uint8_t> info, bits;
    TestDib(int width, int height, int bitCount)
    {
        int entries = bitCount <= 8 ? 1 << bitCount : 0;
        info.assign(40 + 4 * entries, 0);
        BITMAPINFOHEADER *h = (BITMAPINFOHEADER *)info.data();
        h->biSize = 40, h->biWidth = width, h->biHeight = height, h->biPlanes = 1;
        h->biBitCount = (WORD)bitCount;
        int rowBytes = (width * bitCount + 31) / 32 * 4;
        h->biSizeImage = (DWORD)(rowBytes * height);
        h->biClrUsed = (DWORD)entries;
        for (int i = 0; i < entries; ++i) {
            info[40 + 4 * i] = (uint8_t)(i * 37), info[41 + 4 * i] = (uint8_t)(255 - i * 11);
            info[42 + 4 * i] = (uint8_t)(i * 91);
        }
        bits.resize(h->biSizeImage);
        for (size_t i = 0; i < bits.size(); ++i)
            bits[i] = (uint8_t)(i * 29 + i / 7);
    }
    const BITMAPINFO *Info() const { return (const BITMAPINFO *)info.data(); }
};

TEST(ReaderForm, BitmapsBeyondTheFiltersOwnDrawTheSamePixels)
{
    struct Case {
        const char *name;
        int bitCount, width, height;
        // StretchDIBits' destination x, y, w, h and source x, y, w, h.
        int xDst, yDst, wDst, hDst, xSrc, ySrc, wSrc, hSrc;
        bool secondBand; // a band of 24 bits below, which must not merge with it
    } cases[] = {
        {"4 bits from the middle of a byte: kept as it is", 4, 9, 5, 3, 2, 8, 5, 1, 0, 8, 5, false},
        {"1 bit from bit 3: kept as it is", 1, 20, 4, 0, 0, 13, 3, 3, 1, 13, 3, false},
        {"1 bit from bit 8", 1, 20, 4, 0, 0, 12, 3, 8, 1, 12, 3, true},
        {"8 bits from a part of the DIB", 8, 12, 10, 5, 5, 6, 4, 2, 3, 6, 4, false},
        {"16 bits, written in 24", 16, 7, 6, 0, 0, 7, 6, 0, 0, 7, 6, true},
        {"8 bits above 24 bits: two records", 8, 10, 6, 0, 0, 10, 6, 0, 0, 10, 6, true},
        {"stretched: kept as it is", 8, 5, 4, 0, 0, 15, 8, 0, 0, 5, 4, false},
        {"mirrored: kept as it is", 24, 6, 4, 10, 0, -6, 4, 0, 0, 6, 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestDib dib(c.width, c.height, c.bitCount);
        Recording r;
        ASSERT_GT(StretchDIBits(r.dc, c.xDst, c.yDst, c.wDst, c.hDst, c.xSrc, c.ySrc, c.wSrc, c.hSrc,
                                dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY),
                  0);
        if (c.secondBand) {
            TestDib below(c.wDst, 3, 24);
            ASSERT_GT(StretchDIBits(r.dc, c.xDst, c.yDst + c.hDst, c.wDst, 3, 0, 0, c.wDst, 3, below.bits.data(),
                                    below.Info(), DIB_RGB_COLORS, SRCCOPY),
                      0);
        }
        CheckReaderForm(r.Finish(), 24, 16);
    }
}

TEST(ReaderForm, ThinBandsMergeUpToTheCapAndNoFurther)
{
    // 8-bit bands of 3 rows of 16 KB, as an LZW file of 3-row strips gives,
    // each of other bytes: merged in order into records of at most
    // kMaxMergedBandBytes, two full ones and the rest.
    const int width = 16384, rows = 3, bandBytes = width * rows;
    const int perRecord = (int)(kMaxMergedBandBytes / bandBytes), bands = 2 * perRecord + 5;
    Recording r;
    std::vector<uint8_t> expected; // the rows of all bands, top-down
    for (int i = 0; i < bands; ++i) {
        TestDib dib(width, rows, 8);
        for (size_t k = 0; k < dib.bits.size(); ++k)
            dib.bits[k] = (uint8_t)(dib.bits[k] + i * 7);
        for (int y = rows - 1; y >= 0; --y) // the DIB's rows are bottom-up
            expected.insert(expected.end(), dib.bits.begin() + y * width, dib.bits.begin() + (y + 1) * width);
        ASSERT_GT(StretchDIBits(r.dc, 0, i * rows, width, rows, 0, 0, width, rows, dib.bits.data(), dib.Info(),
                                DIB_RGB_COLORS, SRCCOPY),
                  0);
    }
    std::vector<uint8_t> host = r.Finish(), reader;
    std::string error;
    ASSERT_TRUE(MakeReaderForm(host.data(), host.size(), &reader, &error)) << error;
    MetafileHeader header;
    std::vector<MetafileRecord> records;
    ASSERT_TRUE(ParseMetafile(reader.data(), reader.size(), &header, &records, &error)) << error;
    std::vector<int> recordRows;
    std::vector<uint8_t> drawn; // the rows of the records, top-down
    for (const MetafileRecord &rec : records) {
        if (!IsBitmapRecord(rec.function))
            continue;
        ASSERT_TRUE(IsReaderBand(rec));
        const uint8_t *bits = rec.params.data() + 22 + 40 + 4 * 256;
        int height = (int)U32(rec.params.data() + 22 + 8);
        recordRows.push_back(height);
        for (int y = height - 1; y >= 0; --y)
            drawn.insert(drawn.end(), bits + (size_t)y * width, bits + (size_t)(y + 1) * width);
    }
    EXPECT_EQ(recordRows, (std::vector<int>{perRecord * rows, perRecord * rows, 5 * rows}));
    EXPECT_TRUE(drawn == expected) << "the merged records hold other rows than the bands";
}

TEST(ReaderForm, NoRecordHoldsMoreRowsThanACoordinateCanSay)
{
    // 1024 bands of 64 rows from y -32768 to 32767: 65536 rows in all, more
    // than a 16-bit height, though few bytes.
    Recording r;
    TestDib dib(1, 64, 8);
    for (int i = 0; i < 1024; ++i)
        ASSERT_GT(StretchDIBits(r.dc, 0, -32768 + 64 * i, 1, 64, 0, 0, 1, 64, dib.bits.data(), dib.Info(),
                                DIB_RGB_COLORS, SRCCOPY),
                  0);
    const std::vector<uint8_t> host = r.Finish();
    std::vector<uint8_t> reader;
    std::string error;
    ASSERT_TRUE(MakeReaderForm(host.data(), host.size(), &reader, &error)) << error;
    MetafileHeader header;
    std::vector<MetafileRecord> records;
    ASSERT_TRUE(ParseMetafile(reader.data(), reader.size(), &header, &records, &error)) << error;
    std::vector<int> heights;
    for (const MetafileRecord &rec : records)
        if (IsBitmapRecord(rec.function)) {
            ASSERT_TRUE(IsReaderBand(rec));
            heights.push_back(I16(rec.params.data() + 14));
        }
    EXPECT_EQ(heights, (std::vector<int>{511 * 64, 511 * 64, 2 * 64}));
    CheckReaderForm(host, 1, 32767);
}

TEST(ReaderForm, AMalformedMetafileIsRefusedAndNothingIsWritten)
{
    Recording r;
    TestDib dib(6, 4, 8);
    ASSERT_GT(StretchDIBits(r.dc, 0, 0, 6, 4, 0, 0, 6, 4, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY), 0);
    const std::vector<uint8_t> good = r.Finish();
    std::vector<std::vector<uint8_t>> bad;
    for (size_t n = 0; n < good.size(); ++n)
        bad.emplace_back(good.begin(), good.begin() + n); // every prefix: no META_EOF at the end
    std::vector<uint8_t> type = good;
    type[0] = 7;
    bad.push_back(type);
    std::vector<uint8_t> record = good;
    record[18] = 0xFF, record[19] = 0xFF; // the first record runs past the end
    bad.push_back(record);
    for (const std::vector<uint8_t> &b : bad) {
        std::vector<uint8_t> out = {'k', 'e', 'p', 't'};
        std::string error;
        EXPECT_FALSE(MakeReaderForm(b.data(), b.size(), &out, &error)) << b.size() << " bytes";
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(out, (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
    }
    // A bitmap record whose DIB is damaged is kept as it is: players refuse it alike.
    std::vector<uint8_t> damaged = good;
    damaged[18 + 6 + 22 + 14] = 3; // biBitCount 3
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(MakeReaderForm(damaged.data(), damaged.size(), &out, &error)) << error;
    EXPECT_EQ(out, damaged);
}

} // namespace
