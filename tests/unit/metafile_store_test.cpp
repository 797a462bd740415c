// The recorder's chunked byte store: appends of every size across chunk
// boundaries, rewrites that straddle two chunks, a recording of large bands
// whose records cross chunks, read back whole through GetMetaFileBitsEx, and
// the same recording kept in a file.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "platform/portable/gdi_internal.h"
#include "platform/portable/testing.h"
#include "tests/unit/import_harness.h"

namespace {

std::vector<uint8_t> Contents(const gdi::WmfBytes &store)
{
    std::vector<uint8_t> out(store.size);
    store.CopyTo(out.data());
    return out;
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; i++)
        p[i] = (uint8_t)(seed * 131 + i * 7 + (i >> 9));
    return p;
}

TEST(MetafileStore, HoldsWhatWasAppendedAndRewritten)
{
    gdi::WmfBytes store;
    std::vector<uint8_t> mirror;
    // Sizes that fill a chunk exactly, leave one byte, and span several chunks.
    const size_t sizes[] = {18, 1, 2, gdi::kWmfFirstChunkBytes - 21, 1, 3, 5000, gdi::kWmfFirstChunkBytes * 3,
                            1, gdi::kWmfMaxChunkBytes + 17, 40, 0, 2 * gdi::kWmfMaxChunkBytes};
    uint32_t seed = 1;
    for (size_t n : sizes) {
        std::vector<uint8_t> piece = Pattern(n, seed++);
        if (seed % 2 == 0)
            store.Reserve(n);
        store.Append(piece.data(), n);
        mirror.insert(mirror.end(), piece.begin(), piece.end());
        ASSERT_EQ(store.size, mirror.size());
    }
    // Four bytes at, just before and just after every chunk boundary, and at both ends.
    std::vector<size_t> at = {0, mirror.size() - 4};
    for (const gdi::WmfBytes::Chunk &c : store.chunks)
        for (size_t d = 0; d < 5; d++)
            if (c.start >= d && c.start - d + 4 <= mirror.size())
                at.push_back(c.start - d);
    for (size_t offset : at) {
        const uint8_t word[4] = {uint8_t(offset), 0xEE, uint8_t(offset >> 8), 0x11};
        store.Overwrite(offset, word, 4);
        memcpy(mirror.data() + offset, word, 4);
    }
    EXPECT_GT(store.chunks.size(), 4u);
    EXPECT_TRUE(Contents(store) == mirror);
    store.Clear();
    EXPECT_EQ(store.size, 0u);
    EXPECT_TRUE(store.chunks.empty());
}

// 8-bit bands of 300 x 200 (60000 bytes of bits) and odd sizes, so that
// record starts and size fields fall on many places relative to chunks, 0.75
// MB in all; *drawn gets each band's bits.
HMETAFILE RecordBands(std::vector<std::vector<uint8_t>> *drawn)
{
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    } info = {};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    for (int i = 0; i < 256; i++)
        info.colours[i] = {(BYTE)i, (BYTE)i, (BYTE)i, 0};
    const int widths[] = {300, 301, 17, 4000, 299, 300, 1, 2048};
    const int heights[] = {200, 199, 3, 97, 201, 200, 1, 40};
    HDC mf = CreateMetaFileA(nullptr);
    if (mf == nullptr)
        return nullptr;
    drawn->clear();
    int top = 0;
    for (size_t b = 0; b < sizeof widths / sizeof widths[0]; b++) {
        const int w = widths[b], h = heights[b];
        const size_t stride = ((size_t)w + 3) / 4 * 4;
        drawn->push_back(Pattern(stride * h, (uint32_t)b + 5));
        info.header.biWidth = w;
        info.header.biHeight = h;
        EXPECT_EQ(StretchDIBits(mf, 0, top, w, h, 0, 0, w, h, drawn->back().data(),
                                reinterpret_cast<const BITMAPINFO *>(&info), DIB_RGB_COLORS, SRCCOPY),
                  h);
        top += h;
    }
    return CloseMetaFile(mf);
}

TEST(MetafileStore, LargeBandsReadBackWhole)
{
    std::vector<std::vector<uint8_t>> drawn;
    HMETAFILE closed = RecordBands(&drawn);
    ASSERT_NE(closed, nullptr);
    std::vector<uint8_t> bytes = harness::MetafileBytes(closed);
    EXPECT_TRUE(DeleteMetaFile(closed));
    ASSERT_GT(bytes.size(), 7 * gdi::kWmfFirstChunkBytes) << "the recording spans four chunks or more";
    // The header's size and largest record, and every record in its place.
    EXPECT_EQ(harness::Param32(bytes, 6) * 2, bytes.size());
    std::vector<MetafileRecord> records = harness::Records(bytes);
    ASSERT_EQ(records.size(), drawn.size() + 1) << "every band and META_EOF";
    size_t largest = 0;
    for (const MetafileRecord &r : records)
        largest = std::max(largest, (size_t)r.sizeWords);
    EXPECT_EQ(harness::Param32(bytes, 12), largest);
    std::vector<harness::DrawnBand> bands = harness::StretchDibBands(records);
    ASSERT_EQ(bands.size(), drawn.size());
    for (size_t b = 0; b < bands.size(); b++)
        EXPECT_TRUE(bands[b].bits == drawn[b]) << "band " << b;
}

std::vector<uint8_t> FileBytes(int fd)
{
    std::vector<uint8_t> out;
    uint8_t piece[65536];
    for (off_t at = 0;;) {
        ssize_t n = pread(fd, piece, sizeof piece, at);
        if (n <= 0)
            return out;
        out.insert(out.end(), piece, piece + n);
        at += n;
    }
}

// A recording kept in a file is the recording kept in memory, byte for byte,
// through every way of reading it: when the file takes everything, when it
// refuses the first write, and when it refuses writes after the first 300 KB
// (its bytes then partly in the file, partly in memory). The bytes before the
// offset are never touched, and the request is taken by one recording only.
TEST(MetafileStore, ARecordingKeptInAFileIsTheSameRecording)
{
    std::vector<std::vector<uint8_t>> drawn;
    HMETAFILE inMemory = RecordBands(&drawn);
    ASSERT_NE(inMemory, nullptr);
    const std::vector<uint8_t> expected = harness::MetafileBytes(inMemory);
    EXPECT_FALSE(MetafileIsInFile(inMemory));
    EXPECT_TRUE(DeleteMetaFile(inMemory));
    ASSERT_GT(expected.size(), 2 * gdi::kWmfFileSpillBytes);

    const uint64_t kOffset = 22;
    const std::vector<uint8_t> before(kOffset, 0xA5);
    struct Case {
        const char *name;
        bool wholeInFile;
        uint64_t sealedAt; // writes beyond this size fail; 0: none do
        bool readOnly;     // every write fails
    } cases[] = {
        {"the file takes everything", true, 0, false},
        {"the file refuses the first write", false, 0, true},
        {"the file refuses writes after 300 KB", false, 300 << 10, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int fd = memfd_create("recording", MFD_ALLOW_SEALING);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, before.data(), before.size(), 0), (ssize_t)before.size());
        if (c.sealedAt != 0) {
            ASSERT_EQ(ftruncate(fd, (off_t)c.sealedAt), 0);
            ASSERT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_GROW), 0);
        }
        int recordFd = fd;
        if (c.readOnly)
            recordFd = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY);
        ASSERT_GE(recordFd, 0);

        RecordNextMetafileInFile(recordFd, kOffset);
        HMETAFILE kept = RecordBands(&drawn);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(MetafileIsInFile(kept), c.wholeInFile);
        EXPECT_TRUE(harness::MetafileBytes(kept) == expected);
        std::vector<uint8_t> file = FileBytes(fd);
        ASSERT_GE(file.size(), kOffset);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), file.begin()));
        if (c.wholeInFile) {
            EXPECT_TRUE(std::vector<uint8_t>(file.begin() + kOffset, file.end()) == expected);
        }

        int copy = memfd_create("copy", 0);
        ASSERT_GE(copy, 0);
        EXPECT_TRUE(WriteMetaFileBitsToFile(kept, copy));
        EXPECT_TRUE(FileBytes(copy) == expected);
        close(copy);
        EXPECT_TRUE(DeleteMetaFile(kept));

        HMETAFILE next = RecordBands(&drawn);
        ASSERT_NE(next, nullptr);
        EXPECT_FALSE(MetafileIsInFile(next)) << "a request is taken once";
        EXPECT_TRUE(DeleteMetaFile(next));
        if (recordFd != fd)
            close(recordFd);
        close(fd);
    }
    RecordNextMetafileInFile(-1, 0);
}

// A recording whose file refuses writes past a size (ulimit -f here, a full
// volume in use) goes on in memory and is written to the same file once more
// when finished: while the file still refuses, FinishMetafileInFile fails
// with the file's words; once it takes them, the file holds the whole
// recording, no second file needed.
TEST(MetafileStore, ARecordingTheFileRefusedIsFinishedInTheSameFile)
{
    std::vector<std::vector<uint8_t>> drawn;
    HMETAFILE inMemory = RecordBands(&drawn);
    ASSERT_NE(inMemory, nullptr);
    const std::vector<uint8_t> expected = harness::MetafileBytes(inMemory);
    EXPECT_TRUE(DeleteMetaFile(inMemory));

    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    int fd = memfd_create("recording", 0);
    ASSERT_GE(fd, 0);
    struct rlimit low = old;
    low.rlim_cur = 300 << 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    RecordNextMetafileInFile(fd, 22);
    HMETAFILE kept = RecordBands(&drawn);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(MetafileWasRecordedInFile(kept));
    EXPECT_FALSE(MetafileIsInFile(kept));
    errno = 0;
    EXPECT_FALSE(FinishMetafileInFile(kept));
    EXPECT_EQ(errno, EFBIG);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(FinishMetafileInFile(kept));
    EXPECT_TRUE(MetafileIsInFile(kept));
    EXPECT_TRUE(harness::MetafileBytes(kept) == expected);
    std::vector<uint8_t> file = FileBytes(fd);
    ASSERT_GE(file.size(), 22u);
    EXPECT_TRUE(std::vector<uint8_t>(file.begin() + 22, file.end()) == expected);
    EXPECT_TRUE(DeleteMetaFile(kept));
    close(fd);
}

} // namespace
