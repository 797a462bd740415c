// Whole imports of damaged files and under failing resources: every prefix of a
// small file of each compression, single-byte corruptions of every header and
// directory byte, every heap allocation and GDI creation failing in turn, and
// a processor fault at every platform call in turn. Each import, unscaled and
// scaled, must end with a result code, leave nothing behind (heap blocks, GDI
// objects, metafiles, file handles, global blocks) and use no handle the
// platform layer does not know; each that succeeds must have recorded a sound
// metafile that plays at its bounds.
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/result_codes.h"
#include "host/import/import_file.h"
#include "platform/portable/testing.h"
#include "tests/fixtures/encoders.h"
#include "tests/fixtures/images.h"
#include "tests/fixtures/tiff_writer.h"
#include "tests/unit/import_harness.h"
#include "tests/unit/metafile_check.h"

namespace {

struct Fixture {
    const char *name;
    TestImage image;
    TiffOptions options;
    uint32_t arrays;   // arrays the directory allocates: StripOffsets, StripByteCounts, ColorMap, BitsPerSample
    bool runLength;    // PackBits or Modified Huffman: one work buffer, TIF_ERR_LOCK when it fails
};


// Small files of several strips, so that every structure is in a few hundred bytes.
const std::vector<Fixture> &Fixtures()
{
    static const std::vector<Fixture> fixtures = {
        {"uncompressed palette4", MakeTestImage(13, 9, 4, 1, 3, 1), StripOptions(1, nullptr, 4, ByteOrder::kBig), 3,
         false},
        {"uncompressed rgb", MakeTestImage(5, 6, 8, 3, 2, 2), StripOptions(1, nullptr, 4, ByteOrder::kLittle), 3,
         false},
        {"LZW grey8", MakeTestImage(13, 9, 8, 1, 1, 3), StripOptions(5, EncodeLzw, 4, ByteOrder::kLittle), 2, false},
        {"LZW predictor rgb", MakeTestImage(7, 5, 8, 3, 2, 4), StripOptions(5, EncodeLzw, 2, ByteOrder::kBig, 2), 3,
         false},
        {"LZW bilevel, no byte counts, FillOrder 2", MakeTestImage(21, 9, 1, 1, 0, 5),
         StripOptions(5, EncodeLzw, 4, ByteOrder::kLittle, 1, false, true), 1, false},
        {"PackBits grey8", MakeTestImage(13, 9, 8, 1, 0, 6), StripOptions(32773, EncodePackBits, 4, ByteOrder::kLittle),
         2, true},
        {"Modified Huffman", MakeTestImage(40, 9, 1, 1, 0, 7),
         StripOptions(2, EncodeModifiedHuffman, 4, ByteOrder::kBig), 2, true},
    };
    return fixtures;
}

// Live objects, and the process-wide counts of calls naming an unknown handle
// (other suites make such calls on purpose, so only their growth counts).
struct LiveCounts {
    int64_t heapBlocks, gdiObjects, metafiles, files, globals, referenceDCs, unknownHandles, unknownGdiHandles;
    static LiveCounts Now()
    {
        return {LiveHeapBlocks(),  LiveGdiObjects(),   LiveMetafiles(),     LiveFileHandles(),
                LiveGlobalBlocks(), LiveReferenceDCs(), UnknownHandleUses(), UnknownGdiHandleUses()};
    }
    bool operator==(const LiveCounts &o) const
    {
        return heapBlocks == o.heapBlocks && gdiObjects == o.gdiObjects && metafiles == o.metafiles &&
               files == o.files && globals == o.globals && referenceDCs == o.referenceDCs &&
               unknownHandles == o.unknownHandles && unknownGdiHandles == o.unknownGdiHandles;
    }
};

::testing::AssertionResult NothingLeft(const LiveCounts &before)
{
    LiveCounts now = LiveCounts::Now();
    if (now == before)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "left: heap blocks " << now.heapBlocks - before.heapBlocks << ", GDI objects "
           << now.gdiObjects - before.gdiObjects << ", metafiles " << now.metafiles - before.metafiles
           << ", files " << now.files - before.files << ", global blocks " << now.globals - before.globals
           << ", reference DCs " << now.referenceDCs - before.referenceDCs << "; unknown handles used "
           << now.unknownHandles - before.unknownHandles << ", unknown GDI handles used "
           << now.unknownGdiHandles - before.unknownGdiHandles;
}

ImportOptions Unscaled() { return ImportOptions(); }

// Scaled to an 8-bit palette device, so that the palette paths run as well.
ImportOptions Scaled()
{
    ImportOptions o;
    o.scale = true;
    o.deviceDpiX = 96;
    o.deviceDpiY = 120;
    o.deviceBits = 8;
    return o;
}

class SweepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearFailureInjection();
        path_ = MakeTempDir("quill_sweep") + "/case.tif";
        // The first import loads the filter; its heap is not a leak of a case.
        ImportTiffFile(path_, ImportOptions());
    }
    void TearDown() override { ClearFailureInjection(); }

    // Imports bytes; a known result code and nothing left behind, else a failure
    // naming what.
    ::testing::AssertionResult ImportsCleanly(const std::vector<uint8_t> &bytes, const ImportOptions &options,
                                              uint16_t *code = nullptr)
    {
        if (!WriteFileBytes(path_, bytes))
            return ::testing::AssertionFailure() << "cannot write " << path_;
        LiveCounts before = LiveCounts::Now();
        ImportOutcome o = ImportTiffFile(path_, options);
        if (!o.hostError.empty())
            return ::testing::AssertionFailure() << "host: " << o.hostError;
        if (ResultCodeName(o.code) == nullptr)
            return ::testing::AssertionFailure() << "not a result code: " << o.code;
        if (code)
            *code = o.code;
        if (o.code == TIF_OK) {
            ::testing::AssertionResult sound = metafile_check::RecordedSoundly(o.metafile, o.bounds[2], o.bounds[3]);
            if (!sound)
                return sound;
        }
        return NothingLeft(before);
    }
    std::string path_;
};

TEST_F(SweepTest, EveryPrefixEndsWithACodeAndLeavesNothing)
{
    uint64_t cases = 0;
    for (const Fixture &f : Fixtures()) {
        std::vector<uint8_t> file = MakeTiff(f.image, f.options);
        uint16_t whole = 0;
        ASSERT_TRUE(ImportsCleanly(file, Unscaled(), &whole)) << f.name;
        ASSERT_EQ(whole, TIF_OK) << f.name << ": " << ResultCodeName(whole);
        for (size_t n = 0; n < file.size(); ++n) {
            std::vector<uint8_t> prefix(file.begin(), file.begin() + (long)n);
            for (bool scaled : {false, true}) {
                uint16_t code = 0;
                ASSERT_TRUE(ImportsCleanly(prefix, scaled ? Scaled() : Unscaled(), &code))
                    << f.name << ", first " << n << " of " << file.size() << " bytes, " << (scaled ? "scaled" : "unscaled");
                // Without its header or first directory, no file is an image.
                if (n < 8) {
                    EXPECT_TRUE(code == TIF_ERR_FORMAT || code == TIF_ERR_NOT_TIFF || code == TIF_ERR_VERSION)
                        << f.name << " " << n << ": " << ResultCodeName(code);
                }
                ++cases;
            }
        }
    }
    printf("[ sweep ] %llu truncated imports\n", (unsigned long long)cases);
    RecordProperty("imports", (int)cases);
}

// The offsets of the header and of the first directory's count, entries and
// next-directory offset, read from the file itself.
std::vector<size_t> StructureOffsets(const std::vector<uint8_t> &f)
{
    bool big = f[0] == 'M';
    auto u16 = [&](size_t at) { return big ? (size_t)(f[at] << 8 | f[at + 1]) : (size_t)(f[at] | f[at + 1] << 8); };
    auto u32 = [&](size_t at) { return big ? (u16(at) << 16 | u16(at + 2)) : (u16(at) | u16(at + 2) << 16); };
    std::vector<size_t> offsets;
    for (size_t i = 0; i < 8; ++i)
        offsets.push_back(i);
    size_t dir = u32(4);
    size_t end = dir + 2 + 12 * u16(dir) + 4;
    for (size_t i = dir; i < end && i < f.size(); ++i)
        offsets.push_back(i);
    return offsets;
}

TEST_F(SweepTest, EveryHeaderAndDirectoryByteCorruptedEndsWithACode)
{
    const std::vector<std::pair<const char *, std::function<uint8_t(uint8_t)>>> changes = {
        {"0", [](uint8_t) { return (uint8_t)0; }},
        {"0xFF", [](uint8_t) { return (uint8_t)0xFF; }},
        {"+1", [](uint8_t b) { return (uint8_t)(b + 1); }},
        {"^0x80", [](uint8_t b) { return (uint8_t)(b ^ 0x80); }},
    };
    uint64_t cases = 0, accepted = 0;
    for (const Fixture &f : Fixtures()) {
        std::vector<uint8_t> file = MakeTiff(f.image, f.options);
        for (size_t at : StructureOffsets(file)) {
            for (const auto &change : changes) {
                std::vector<uint8_t> bad = file;
                bad[at] = change.second(bad[at]);
                if (bad[at] == file[at])
                    continue;
                for (bool scaled : {false, true}) {
                    uint16_t code = 0;
                    ASSERT_TRUE(ImportsCleanly(bad, scaled ? Scaled() : Unscaled(), &code))
                        << f.name << ", byte " << at << " set to " << change.first << ", "
                        << (scaled ? "scaled" : "unscaled");
                    ++cases;
                    accepted += code == TIF_OK ? 1 : 0;
                }
            }
        }
    }
    printf("[ sweep ] %llu corrupted imports, %llu of them accepted\n", (unsigned long long)cases,
           (unsigned long long)accepted);
    RecordProperty("imports", (int)cases);
}

// ---- resources failing in turn ----

struct Injection {
    const char *name;
    void (*fail)(uint32_t);
    int64_t (*made)();
};

// What an unscaled import gives when the kth heap allocation fails. The order
// of allocations is: the context, the directory's arrays, the BITMAPINFO and
// the palette block, then the decoder's buffers.
uint16_t HeapFailureCode(const Fixture &f, int64_t k)
{
    if (k == 1)
        return TIF_ERR_ALLOC;
    if (k <= 1 + (int64_t)f.arrays)
        return TIF_ERR_FORMAT; // a failed array read
    if (f.runLength && k == 1 + (int64_t)f.arrays + 3)
        return TIF_ERR_LOCK; // the run-length driver's work buffer
    return TIF_ERR_ALLOC;
}

TEST_F(SweepTest, EveryAllocationAndGdiCreationFailingInTurn)
{
    const Injection heap{"heap allocation", FailNthHeapAllocation, HeapAllocationsMade};
    const Injection gdi{"GDI creation", FailNthGdiCreation, GdiCreationsMade};
    uint64_t cases = 0;
    for (const Fixture &f : Fixtures()) {
        std::vector<uint8_t> file = MakeTiff(f.image, f.options);
        for (const Injection &injection : {heap, gdi}) {
            for (bool scaled : {false, true}) {
                const ImportOptions options = scaled ? Scaled() : Unscaled();
                int64_t start = injection.made();
                uint16_t code = 0;
                ASSERT_TRUE(ImportsCleanly(file, options, &code));
                ASSERT_EQ(code, TIF_OK);
                const int64_t clean = injection.made() - start;
                // What a retry gives: the same device, without scaling.
                ImportOptions retry = options;
                retry.scale = false;
                ImportOutcome reference = ImportTiffFile(path_, retry);
                // k = clean + 1 is not reached: the import succeeds as without injection.
                for (int64_t k = 1; k <= clean + 1; ++k) {
                    SCOPED_TRACE(std::string(f.name) + ", " + injection.name + " " + std::to_string(k) + " of " +
                                 std::to_string(clean) + (scaled ? ", scaled" : ", unscaled"));
                    LiveCounts before = LiveCounts::Now();
                    injection.fail((uint32_t)k);
                    ImportOutcome o = ImportTiffFile(path_, options);
                    ClearFailureInjection();
                    ASSERT_EQ(o.hostError, "");
                    ASSERT_TRUE(NothingLeft(before));
                    if (o.code == TIF_OK) {
                        ASSERT_TRUE(metafile_check::RecordedSoundly(o.metafile, o.bounds[2], o.bounds[3]));
                    }
                    ++cases;
                    if (k == clean + 1) {
                        EXPECT_EQ(o.code, TIF_OK) << ResultCodeName(o.code);
                        continue;
                    }
                    if (scaled && k > 1) {
                        // Any failure of a scaled attempt is retried without scaling.
                        ASSERT_EQ(o.code, TIF_OK) << ResultCodeName(o.code);
                        EXPECT_EQ(o.unscaled, 1);
                        EXPECT_EQ(o.metafile, reference.metafile);
                        continue;
                    }
                    if (injection.made == HeapAllocationsMade) {
                        EXPECT_STREQ(ResultCodeName(o.code), ResultCodeName(HeapFailureCode(f, k)));
                    } else if (scaled) {
                        // The first GDI creation on the palette device is the
                        // palette: the image is drawn without it, still scaled.
                        EXPECT_EQ(o.code, TIF_OK) << ResultCodeName(o.code);
                        EXPECT_EQ(o.unscaled, 0);
                    } else {
                        // Unscaled: the metafile, the palette (drawn without it),
                        // then the closing of the recording.
                        uint16_t want = k == 1 ? TIF_ERR_ALLOC : k == clean ? TIF_ERR_METAFILE : TIF_OK;
                        EXPECT_STREQ(ResultCodeName(o.code), ResultCodeName(want));
                    }
                }
            }
        }
    }
    printf("[ sweep ] %llu imports with a failing allocation or GDI creation\n", (unsigned long long)cases);
    RecordProperty("imports", (int)cases);
}

// ---- processor faults in turn ----

struct FaultMode {
    const char *name;
    uint8_t flags;
    int bits; // of the reference device
};

// A processor fault at each platform call of a clean import in turn: in the
// directory walk, the colour table, every GDI call of band output and every
// read and allocation of the decoders' loops. The guard ends the attempt with
// TIF_ERR_EXCEPTION and no retry; the clean-up must leave nothing of it, and
// the cursor must be as before. The 8-bit device takes the palette paths, the
// 32-bit one the colour path without a palette, bilevel images the monochrome one.
TEST_F(SweepTest, AProcessorFaultAtEveryCallLeavesNothing)
{
    const FaultMode modes[] = {
        {"unscaled", QUILL_TIF_FLAG_WINDOW, 32},
        {"scaled, 8-bit palette device", QUILL_TIF_FLAG_SCALE | QUILL_TIF_FLAG_WINDOW, 8},
        {"scaled, 32-bit device", QUILL_TIF_FLAG_SCALE, 32},
    };
    uint64_t cases = 0;
    for (const Fixture &f : Fixtures()) {
        ASSERT_TRUE(WriteFileBytes(path_, MakeTiff(f.image, f.options)));
        const ImportRequest request = harness::MakeRequest(path_);
        for (const FaultMode &mode : modes) {
            HDC device = harness::MakeDevice(96, 120, 1, mode.bits);
            HGLOBAL info = harness::MakeInfo(mode.flags, 2, 3);
            ASSERT_NE(device, nullptr);
            ASSERT_NE(info, nullptr);
            ImportResult result;
            const int64_t start = FaultableCallsMade();
            ASSERT_EQ(ImportGR(device, &request, &result, info), TIF_OK) << f.name << ", " << mode.name;
            const int64_t calls = FaultableCallsMade() - start;
            DeleteMetaFile(result.metafile);
            for (int64_t n = 1; n <= calls; ++n) {
                SCOPED_TRACE(std::string(f.name) + ", " + mode.name + ", fault at call " + std::to_string(n) +
                             " of " + std::to_string(calls));
                const LiveCounts before = LiveCounts::Now();
                const CursorRecord cursor = CurrentCursorRecord();
                const int64_t faults = FaultsRaised();
                RaiseFaultAtNthCall((uint32_t)n);
                uint16_t code = ImportGR(device, &request, &result, info);
                RaiseFaultAtNthCall(0);
                ASSERT_EQ(FaultsRaised(), faults + 1);
                EXPECT_STREQ(ResultCodeName(code), "TIF_ERR_EXCEPTION");
                EXPECT_TRUE(NothingLeft(before));
                EXPECT_EQ(CurrentCursorRecord().showCount, cursor.showCount);
                EXPECT_EQ(CurrentCursorRecord().current, cursor.current);
                ++cases;
            }
            GlobalFree(info);
            DeleteDC(device);
        }
    }
    printf("[ sweep ] %llu imports ended by a processor fault\n", (unsigned long long)cases);
    RecordProperty("imports", (int)cases);
}

} // namespace
