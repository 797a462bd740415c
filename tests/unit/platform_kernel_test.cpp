// Kernel and user part of the portable platform layer: file seeks and reads,
// heaps with failure injection and live counts, global memory, the pointer
// probes and the cursor record.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/portable/testing.h"

namespace {

// ---- files ----

constexpr DWORD kFileSize = 100;

// Each test gets its own 100-byte file and an open read handle h_. TearDown compares the live
// handle count with the one from before the open, so a test that opens more handles has to close
// them itself.
class PlatformKernelFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkstemp overwrites the six X characters in place with a unique suffix, so path_ must be
        // a writable string and holds the real name only after the call.
        path_ = ::testing::TempDir() + "platform_kernel_XXXXXX";
        int fd = mkstemp(&path_[0]);
        ASSERT_GE(fd, 0);
        for (DWORD i = 0; i < kFileSize; ++i) {
            // Byte i holds (i * 7 + 3) mod 256: 3, 10, 17, and at i = 37 it wraps to 6. Because 7
            // is odd, no value repeats within the 100 bytes, so a read from a wrong offset shows.
            content_.push_back(static_cast<unsigned char>(i * 7 + 3));
        }
        ASSERT_EQ(write(fd, content_.data(), content_.size()), static_cast<ssize_t>(content_.size()));
        close(fd);
        // Taken before h_ is opened, so while a test runs with only h_ open the expected count is
        // liveBefore_ + 1.
        liveBefore_ = LiveFileHandles();
        h_ = Open(path_.c_str());
        ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        // googletest runs TearDown even after a failed ASSERT in SetUp, and then h_ may still be
        // invalid.
        if (h_ != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h_));
        }
        EXPECT_EQ(LiveFileHandles(), liveBefore_);
        unlink(path_.c_str());
    }
    static HANDLE Open(const char *path)
    {
        return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    }
    // A move by zero from the current position reports it without changing it. This works only
    // while the position fits the 32-bit result.
    DWORD Position() { return SetFilePointer(h_, 0, nullptr, FILE_CURRENT); }

    std::string path_;
    std::vector<unsigned char> content_;
    int64_t liveBefore_ = 0;
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

TEST_F(PlatformKernelFile, SeeksReportTheNewPositionOrFailWithoutMoving)
{
    struct Case {
        const char *name;
        DWORD startAt; // absolute position before the seek
        LONG distance;
        DWORD method;
        DWORD expected; // INVALID_SET_FILE_POINTER: fails, position unchanged
    };
    const Case cases[] = {
        {"absolute start", 40, 0, FILE_BEGIN, 0},
        {"absolute inside", 0, 57, FILE_BEGIN, 57},
        {"absolute last byte", 0, 99, FILE_BEGIN, 99},
        {"absolute at end", 0, 100, FILE_BEGIN, 100},
        {"absolute beyond end", 0, 5000, FILE_BEGIN, 5000},
        {"absolute 2^31 - 1", 0, INT32_MAX, FILE_BEGIN, static_cast<DWORD>(INT32_MAX)},
        {"absolute negative", 30, -1, FILE_BEGIN, INVALID_SET_FILE_POINTER},
        {"absolute 2^31 is negative", 30, INT32_MIN, FILE_BEGIN, INVALID_SET_FILE_POINTER},
        {"current reports", 40, 0, FILE_CURRENT, 40},
        {"current forward", 40, 5, FILE_CURRENT, 45},
        {"current back", 40, -5, FILE_CURRENT, 35},
        {"current before start", 40, -41, FILE_CURRENT, INVALID_SET_FILE_POINTER},
        {"end", 10, 0, FILE_END, 100},
        {"end back", 10, -10, FILE_END, 90},
        {"end before start", 10, -101, FILE_END, INVALID_SET_FILE_POINTER},
        {"unknown method", 10, 0, 7, INVALID_SET_FILE_POINTER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An absolute seek first makes each case independent of where the previous one left the
        // file.
        ASSERT_EQ(SetFilePointer(h_, static_cast<LONG>(c.startAt), nullptr, FILE_BEGIN), c.startAt);
        EXPECT_EQ(SetFilePointer(h_, c.distance, nullptr, c.method), c.expected);
        // A refused seek must leave the position alone: from 40, a move of -41 would land at -1,
        // so the call fails and the position is still 40.
        DWORD now = c.expected == INVALID_SET_FILE_POINTER ? c.startAt : c.expected;
        EXPECT_EQ(Position(), now);
    }
}

TEST_F(PlatformKernelFile, SeekWithHighPartReachesBeyondFourGigabytes)
{
    // The high part supplies the upper 32 bits, so the target is 1 * 2^32 + 16 = 4294967312. The
    // call returns the low half, 16, and writes the high half back through the pointer.
    LONG high = 1;
    EXPECT_EQ(SetFilePointer(h_, 16, &high, FILE_BEGIN), 16u);
    EXPECT_EQ(high, 1);
    // Preset to a nonzero value so that the zero checked below must have been written by ReadFile.
    // Reading past the end is a success with no bytes, not an error.
    DWORD bytes = 99;
    unsigned char b;
    EXPECT_TRUE(ReadFile(h_, &b, 1, &bytes, nullptr));
    EXPECT_EQ(bytes, 0u);
    // Without a high part the position no longer fits the result.
    EXPECT_EQ(SetFilePointer(h_, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
}

TEST_F(PlatformKernelFile, ReadsDeliverExactlyWhatIsThereAndAdvance)
{
    struct Case {
        const char *name;
        DWORD at;
        DWORD ask;
        // The smaller of what was asked and what remains up to byte 100, and zero past the end:
        // from 95, asking 10 delivers 5.
        DWORD delivered;
    };
    const Case cases[] = {
        {"exact from start", 0, 8, 8},   {"exact inside", 37, 20, 20}, {"exact to end", 90, 10, 10},
        {"whole file", 0, 100, 100},     {"short at end", 95, 10, 5},  {"zero at end", 100, 4, 0},
        {"zero beyond end", 400, 4, 0},  {"nothing asked", 10, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SetFilePointer(h_, static_cast<LONG>(c.at), nullptr, FILE_BEGIN), c.at);
        // The extra byte catches a write one past the request and keeps the buffer non-empty when
        // nothing is asked. 0xEE does not occur in the file's 100 bytes, so a stray copy of file
        // data cannot pass for untouched filler.
        std::vector<unsigned char> buf(c.ask + 1, 0xEE);
        DWORD got = 12345;
        ASSERT_TRUE(ReadFile(h_, buf.data(), c.ask, &got, nullptr));
        ASSERT_EQ(got, c.delivered);
        for (DWORD i = 0; i < got; ++i) {
            ASSERT_EQ(buf[i], content_[c.at + i]) << "byte " << i;
        }
        for (DWORD i = got; i < buf.size(); ++i) {
            ASSERT_EQ(buf[i], 0xEE) << "byte " << i << " written past what was delivered";
        }
        // The position moves by what was delivered, not by what was asked: 95 goes to 100, not
        // 105, and a read at 400 leaves it at 400.
        EXPECT_EQ(Position(), c.at + got);
    }
}

TEST_F(PlatformKernelFile, ConsecutiveReadsContinueWhereTheLastEnded)
{
    unsigned char a[30], b[30];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h_, a, 30, &got, nullptr));
    ASSERT_EQ(got, 30u);
    // There is no seek between the two reads, so this one must start at byte 30 on the strength of
    // the first read alone.
    ASSERT_TRUE(ReadFile(h_, b, 30, &got, nullptr));
    ASSERT_EQ(got, 30u);
    EXPECT_EQ(memcmp(a, content_.data(), 30), 0);
    EXPECT_EQ(memcmp(b, content_.data() + 30, 30), 0);
}

TEST_F(PlatformKernelFile, LargeReadIsDeliveredWhole)
{
    // 3145851 bytes: large enough that an implementation reading in pieces has to loop, and not a
    // multiple of a round block size, so the last piece is a partial one.
    const size_t size = (size_t(3) << 20) + 123;
    std::string big = ::testing::TempDir() + "platform_kernel_big_XXXXXX";
    int fd = mkstemp(&big[0]);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> data(size);
    for (size_t i = 0; i < size; ++i) {
        // Mixing in i >> 9 changes the pattern every 512 bytes. With i alone the data would repeat
        // every 256 bytes, and a block delivered twice or out of order could go unnoticed.
        data[i] = static_cast<unsigned char>(i ^ (i >> 9));
    }
    ASSERT_EQ(write(fd, data.data(), size), static_cast<ssize_t>(size));
    close(fd);
    HANDLE h = Open(big.c_str());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Asks for 10 bytes more than the file holds, so the read has to stop at the end of the file
    // and still succeed, reporting the true size.
    std::vector<unsigned char> back(size + 10);
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, back.data(), static_cast<DWORD>(size + 10), &got, nullptr));
    EXPECT_EQ(got, size);
    EXPECT_EQ(memcmp(back.data(), data.data(), size), 0);
    EXPECT_TRUE(CloseHandle(h));
    unlink(big.c_str());
}

TEST_F(PlatformKernelFile, OpenRefusesWhatItCannotRead)
{
    EXPECT_EQ(Open(::testing::TempDir().c_str()), INVALID_HANDLE_VALUE) << "a directory";
    EXPECT_EQ(Open((path_ + ".missing").c_str()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(""), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA(path_.c_str(), GENERIC_READ | 0x40000000u, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE)
        << "write access";
    EXPECT_EQ(CreateFileA(path_.c_str(), GENERIC_READ, 0, nullptr, 2u, 0, nullptr), INVALID_HANDLE_VALUE)
        << "create always";
    // Only h_ is still counted: a refused open must not leave an entry behind.
    EXPECT_EQ(LiveFileHandles(), liveBefore_ + 1);
}

TEST_F(PlatformKernelFile, UnknownHandlesAreRefusedNotDereferenced)
{
    HANDLE closed = Open(path_.c_str());
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(closed));
    int onStack = 0;
    // These cover null, the invalid marker, a handle that was valid until it was closed, a
    // readable address that is no handle, and a tiny address that would crash if it were followed.
    const HANDLE bad[] = {nullptr, INVALID_HANDLE_VALUE, closed, &onStack, reinterpret_cast<HANDLE>(uintptr_t(8))};
    for (HANDLE h : bad) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
        int64_t unknownBefore = UnknownHandleUses();
        unsigned char buf[4];
        // Preset so that the zero below proves a refused read still clears the count.
        DWORD got = 77;
        EXPECT_FALSE(ReadFile(h, buf, 4, &got, nullptr));
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        EXPECT_FALSE(CloseHandle(h));
        // One use is counted for each of the three refused calls: the read, the seek and the
        // close.
        EXPECT_EQ(UnknownHandleUses(), unknownBefore + 3);
    }
    // None of the refused closes may lower the count or take h_ with it.
    EXPECT_EQ(LiveFileHandles(), liveBefore_ + 1);
}

// ---- heaps ----

class PlatformKernelHeap : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both baselines are read before heap_ is created, so during a test heap_ itself accounts
        // for one heap above heapsBefore_.
        blocksBefore_ = LiveHeapBlocks();
        heapsBefore_ = LiveHeaps();
        heap_ = HeapCreate(0, 1, 0);
        ASSERT_NE(heap_, nullptr);
    }
    void TearDown() override
    {
        // An injected failure that a test armed but never reached would otherwise hit an
        // allocation in a later test.
        ClearKernelFailureInjection();
        if (heap_ != nullptr) {
            EXPECT_TRUE(HeapDestroy(heap_));
        }
        // Destroying heap_ also releases blocks left in it, so these totals hold even when a test
        // stopped early at a failed ASSERT.
        EXPECT_EQ(LiveHeapBlocks(), blocksBefore_);
        EXPECT_EQ(LiveHeaps(), heapsBefore_);
    }

    HANDLE heap_ = nullptr;
    int64_t blocksBefore_ = 0;
    int64_t heapsBefore_ = 0;
};

// An empty range counts as true, which the zero-size blocks and the reallocations without growth
// rely on.
static bool AllBytesAre(const void *p, size_t n, unsigned char v)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != v) {
            return false;
        }
    }
    return true;
}

TEST_F(PlatformKernelHeap, ZeroMemoryFlagZeroFillsEvenReusedMemory)
{
    for (SIZE_T size : {SIZE_T(0), SIZE_T(1), SIZE_T(17), SIZE_T(4096), SIZE_T(1) << 20}) {
        SCOPED_TRACE(size);
        // Dirty a block of the same size first, so reused memory would show.
        void *dirty = HeapAlloc(heap_, 0, size);
        ASSERT_NE(dirty, nullptr);
        memset(dirty, 0x5C, size);
        ASSERT_TRUE(HeapFree(heap_, 0, dirty));
        void *p = HeapAlloc(heap_, HEAP_ZERO_MEMORY, size);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(AllBytesAre(p, size, 0));
        EXPECT_TRUE(HeapFree(heap_, 0, p));
    }
}

TEST_F(PlatformKernelHeap, ReAllocKeepsContentsAndZeroFillsGrowthOnlyWhenAsked)
{
    struct Case {
        const char *name;
        SIZE_T from, to;
        DWORD flags;
    };
    const Case cases[] = {
        {"grow zeroed", 10, 5000, HEAP_ZERO_MEMORY},
        {"grow", 10, 5000, 0},
        {"shrink", 5000, 3, 0},
        {"same size", 64, 64, HEAP_ZERO_MEMORY},
        {"to zero", 64, 0, 0},
        {"from zero zeroed", 0, 32, HEAP_ZERO_MEMORY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char *p = static_cast<unsigned char *>(HeapAlloc(heap_, 0, c.from));
        ASSERT_NE(p, nullptr);
        for (SIZE_T i = 0; i < c.from; ++i) {
            p[i] = static_cast<unsigned char>(i * 13 + 1);
        }
        // The block may move, so p must not be used after this succeeds; from here on q is the one
        // to read and to free.
        unsigned char *q = static_cast<unsigned char *>(HeapReAlloc(heap_, c.flags, p, c.to));
        ASSERT_NE(q, nullptr);
        // Growing from 10 to 5000 keeps 10 bytes and leaves 4990 to check for zero; shrinking from
        // 5000 to 3 keeps 3. Without the zero flag the grown part has no defined content and is
        // not checked.
        SIZE_T keep = c.from < c.to ? c.from : c.to;
        for (SIZE_T i = 0; i < keep; ++i) {
            ASSERT_EQ(q[i], static_cast<unsigned char>(i * 13 + 1)) << "byte " << i;
        }
        if (c.flags & HEAP_ZERO_MEMORY) {
            EXPECT_TRUE(AllBytesAre(q + keep, c.to - keep, 0));
        }
        // A reallocation replaces a block rather than adding one, and a block shrunk to size zero
        // is still live and must still be freed.
        EXPECT_EQ(LiveHeapBlocksIn(heap_), 1);
        EXPECT_TRUE(HeapFree(heap_, 0, q));
    }
}

TEST_F(PlatformKernelHeap, LiveCountsFollowEveryBlockAndZeroSizeIsABlock)
{
    void *a = HeapAlloc(heap_, 0, 0);
    void *b = HeapAlloc(heap_, 0, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Two live blocks need different addresses even at size zero, or freeing one could not be told
    // from freeing the other.
    EXPECT_NE(a, b);
    void *c = HeapAlloc(heap_, 0, 100);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(LiveHeapBlocksIn(heap_), 3);
    EXPECT_EQ(LiveHeapBlocks(), blocksBefore_ + 3);
    EXPECT_TRUE(HeapFree(heap_, 0, b));
    EXPECT_EQ(LiveHeapBlocksIn(heap_), 2);
    EXPECT_TRUE(HeapFree(heap_, 0, nullptr)) << "freeing null is a no-op";
    EXPECT_TRUE(HeapFree(heap_, 0, a));
    EXPECT_TRUE(HeapFree(heap_, 0, c));
    EXPECT_EQ(LiveHeapBlocksIn(heap_), 0);
    EXPECT_EQ(LiveHeapBlocks(), blocksBefore_);
}

TEST_F(PlatformKernelHeap, DoubleFreesAndForeignBlocksAreRefused)
{
    HANDLE other = HeapCreate(0, 1, 0);
    ASSERT_NE(other, nullptr);
    void *p = HeapAlloc(heap_, 0, 8);
    void *q = HeapAlloc(other, 0, 8);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    int64_t unknownBefore = UnknownHandleUses();
    int onStack = 0;
    EXPECT_FALSE(HeapFree(heap_, 0, q)) << "a block of another heap";
    EXPECT_FALSE(HeapFree(heap_, 0, &onStack));
    EXPECT_EQ(HeapReAlloc(heap_, 0, q, 16), nullptr);
    EXPECT_EQ(HeapReAlloc(heap_, 0, nullptr, 16), nullptr);
    EXPECT_EQ(HeapAlloc(&onStack, 0, 8), nullptr) << "not a heap";
    EXPECT_TRUE(HeapFree(heap_, 0, p));
    EXPECT_FALSE(HeapFree(heap_, 0, p)) << "a second free";
    // The six are two bad frees, two bad reallocations, the allocation from something that is no
    // heap, and the second free of p. The valid free of p adds nothing.
    EXPECT_EQ(UnknownHandleUses(), unknownBefore + 6);
    // The refused free and reallocation through heap_ must have left q alive in its own heap.
    EXPECT_EQ(LiveHeapBlocksIn(other), 1);
    EXPECT_TRUE(HeapDestroy(other));
    EXPECT_FALSE(HeapDestroy(other));
    // -1 marks a handle that is no longer a heap, as distinct from 0 for a heap without blocks.
    EXPECT_EQ(LiveHeapBlocksIn(other), -1);
}

TEST_F(PlatformKernelHeap, HeapDestroyReleasesEveryBlockStillInIt)
{
    HANDLE doomed = HeapCreate(0, 1, 0);
    ASSERT_NE(doomed, nullptr);
    EXPECT_EQ(LiveHeaps(), heapsBefore_ + 2);
    void *keep = HeapAlloc(heap_, 0, 40);
    ASSERT_NE(keep, nullptr);
    for (int i = 0; i < 10; ++i) {
        // Sizes run from 0 to 900 in steps of 100, so the heap is destroyed with a zero-size block
        // among the others.
        ASSERT_NE(HeapAlloc(doomed, 0, static_cast<SIZE_T>(i * 100)), nullptr);
    }
    EXPECT_EQ(LiveHeapBlocks(), blocksBefore_ + 11);
    EXPECT_TRUE(HeapDestroy(doomed));
    EXPECT_EQ(LiveHeapBlocks(), blocksBefore_ + 1);
    EXPECT_EQ(LiveHeaps(), heapsBefore_ + 1);
    EXPECT_EQ(HeapAlloc(doomed, 0, 8), nullptr);
    EXPECT_EQ(LiveHeapBlocksIn(heap_), 1) << "the other heap keeps its block";
    EXPECT_TRUE(HeapFree(heap_, 0, keep));
}

TEST_F(PlatformKernelHeap, FailNthHitsExactlyTheNthAttempt)
{
    // Attempts alternate HeapAlloc and HeapReAlloc of a live block; both count.
    for (uint32_t nth = 1; nth <= 6; ++nth) {
        SCOPED_TRACE(nth);
        // Allocated before the failure is armed, so it is not one of the counted attempts and must
        // succeed.
        void *held = HeapAlloc(heap_, 0, 4);
        ASSERT_NE(held, nullptr);
        memcpy(held, "abcd", 4);
        int64_t madeBefore = HeapAllocationsMade();
        // Counting starts at this call. With nth = 3 the two attempts before it succeed, the third
        // returns null, and attempts 4 to 8 succeed again because the failure fires once.
        FailNthHeapAllocation(nth);
        std::vector<void *> blocks;
        for (uint32_t attempt = 1; attempt <= 8; ++attempt) {
            if (attempt % 2 == 1) {
                void *p = HeapAlloc(heap_, 0, 16);
                EXPECT_EQ(p == nullptr, attempt == nth) << "attempt " << attempt;
                if (p != nullptr) {
                    blocks.push_back(p);
                }
            } else {
                // The sizes asked are 6, 8, 10 and 12, each larger than the four bytes held, so
                // "abcd" must survive every step.
                void *p = HeapReAlloc(heap_, 0, held, 4 + attempt);
                EXPECT_EQ(p == nullptr, attempt == nth) << "attempt " << attempt;
                if (p != nullptr) {
                    // held changes only on success; overwriting it with null would lose the old
                    // block, which still has to be freed at the end.
                    held = p;
                }
                // A failed reallocation leaves the old block valid and intact.
                EXPECT_EQ(memcmp(held, "abcd", 4), 0);
            }
        }
        EXPECT_EQ(HeapAllocationsMade(), madeBefore + 7) << "one of eight attempts failed";
        for (void *p : blocks) {
            EXPECT_TRUE(HeapFree(heap_, 0, p));
        }
        EXPECT_TRUE(HeapFree(heap_, 0, held));
    }
}

TEST_F(PlatformKernelHeap, ZeroAndClearFailureInjectionTurnInjectionOff)
{
    // The lambda captures nothing, so it converts to a plain function pointer and can sit beside
    // the two clear functions.
    void (*const turnOff[])() = {[] { FailNthHeapAllocation(0); }, ClearFailureInjection,
                                 ClearKernelFailureInjection};
    for (auto off : turnOff) {
        FailNthHeapAllocation(2);
        off();
        // Four attempts go past the second one, where the failure was armed, so an injection that
        // is still on would show.
        for (int i = 0; i < 4; ++i) {
            void *p = HeapAlloc(heap_, 0, 8);
            ASSERT_NE(p, nullptr);
            HeapFree(heap_, 0, p);
        }
    }
}

TEST_F(PlatformKernelHeap, RequestsBeyondTheCapOrTheHeapMaximumFail)
{
    // One byte more than 2^30. The SIZE_MAX requests check the extreme, where adding even one byte
    // of bookkeeping would wrap to a small size.
    EXPECT_EQ(HeapAlloc(heap_, 0, (SIZE_T(1) << 30) + 1), nullptr);
    EXPECT_EQ(HeapAlloc(heap_, 0, SIZE_MAX), nullptr);
    void *p = HeapAlloc(heap_, 0, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HeapReAlloc(heap_, 0, p, SIZE_MAX), nullptr);
    EXPECT_TRUE(HeapFree(heap_, 0, p));

    // The third argument limits the heap's total to 1000 bytes. After 600, a request for 401 would
    // make 1001 and fails, while 400 fills it exactly. That also shows the refused request used up
    // none of the room.
    HANDLE small = HeapCreate(0, 0, 1000);
    ASSERT_NE(small, nullptr);
    void *a = HeapAlloc(small, 0, 600);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(HeapAlloc(small, 0, 401), nullptr);
    void *b = HeapAlloc(small, 0, 400);
    EXPECT_NE(b, nullptr);
    EXPECT_TRUE(HeapDestroy(small));

    // A block limit refuses larger blocks and reallocations, and 0 lifts it.
    LimitHeapBlockBytes(4096);
    EXPECT_EQ(HeapAlloc(heap_, 0, 4097), nullptr);
    // The limit itself is still allowed; only 4097 and up are refused.
    void *c = HeapAlloc(heap_, 0, 4096);
    ASSERT_NE(c, nullptr);
    // The refusal leaves c valid, which is why it can be grown once the limit is lifted.
    EXPECT_EQ(HeapReAlloc(heap_, 0, c, 4097), nullptr);
    LimitHeapBlockBytes(0);
    void *d = HeapReAlloc(heap_, 0, c, 8192);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(HeapFree(heap_, 0, d));
}

TEST_F(PlatformKernelHeap, ConcurrentUseKeepsCountsExact)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run; heap_ is
        // reached through this and shared by all of them.
        threads.emplace_back([this, t] {
            HANDLE own = HeapCreate(0, 1, 0);
            std::vector<void *> mine;
            for (int i = 0; i < kRounds; ++i) {
                // Every third block goes to the thread's own heap and is never freed singly, so
                // 667 of them are left for HeapDestroy.
                HANDLE heap = (i % 3 == 0) ? own : heap_;
                // Sizes fall in 0 to 299, so zero-size blocks are part of the mix: thread 0 starts
                // with one at i = 0.
                void *p = HeapAlloc(heap, HEAP_ZERO_MEMORY, static_cast<SIZE_T>((i * 31 + t) % 300));
                if (p != nullptr && heap == heap_) {
                    if (i % 5 == 0) {
                        void *q = HeapReAlloc(heap_, 0, p, 500);
                        p = q != nullptr ? q : p;
                    }
                    mine.push_back(p);
                }
                // At most 16 shared blocks per thread stay live between rounds. Freeing the oldest
                // mixes frees with the other threads' allocations instead of leaving them all to
                // the end.
                if (mine.size() > 16) {
                    HeapFree(heap_, 0, mine.front());
                    mine.erase(mine.begin());
                }
            }
            for (void *p : mine) {
                HeapFree(heap_, 0, p);
            }
            HeapDestroy(own); // with its blocks still in it
        });
    }
    for (std::thread &th : threads) {
        th.join();
    }
    // The counts are exact only once every thread has been joined.
    EXPECT_EQ(LiveHeapBlocksIn(heap_), 0);
    EXPECT_EQ(LiveHeapBlocks(), blocksBefore_);
    // The remaining heap is heap_; the eight private ones are gone.
    EXPECT_EQ(LiveHeaps(), heapsBefore_ + 1);
}

TEST_F(PlatformKernelHeap, ConcurrentFailNthFailsExactlyOnce)
{
    constexpr int kThreads = 8;
    std::atomic<int> failures{0};
    // The threads make 8 * 500 = 4000 attempts, so the 777th is certain to come. It is beyond the
    // 500 of a single thread, so the count has to be shared between threads. Which thread gets the
    // null is left open.
    FailNthHeapAllocation(777);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, &failures] {
            for (int i = 0; i < 500; ++i) {
                void *p = HeapAlloc(heap_, 0, 24);
                if (p == nullptr) {
                    failures.fetch_add(1);
                } else {
                    HeapFree(heap_, 0, p);
                }
            }
        });
    }
    for (std::thread &th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 1);
}

// ---- global memory ----

class PlatformKernelGlobal : public ::testing::Test {
protected:
    void SetUp() override { before_ = LiveGlobalBlocks(); }
    void TearDown() override
    {
        // Drops an armed allocation or lock failure that a test left unused, before the next test
        // runs.
        ClearKernelFailureInjection();
        EXPECT_EQ(LiveGlobalBlocks(), before_);
    }
    int64_t before_ = 0;
};

TEST_F(PlatformKernelGlobal, MovableBlockIsReachedThroughItsHandle)
{
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 20);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(LiveGlobalBlocks(), before_ + 1);
    unsigned char *p = static_cast<unsigned char *>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    // A movable block's handle is not its address; callers have to go through GlobalLock to reach
    // the data.
    EXPECT_NE(static_cast<void *>(p), h);
    EXPECT_TRUE(AllBytesAre(p, 20, 0));
    memset(p, 0x42, 20);
    // The lock count is now 2, so the unlocks below take it to 1 (TRUE) and to 0 (FALSE), and the
    // third finds it at 0 and returns FALSE as well.
    EXPECT_EQ(GlobalLock(h), p) << "a second lock sees the same data";
    EXPECT_TRUE(GlobalUnlock(h)) << "still locked once";
    EXPECT_FALSE(GlobalUnlock(h)) << "now unlocked";
    EXPECT_FALSE(GlobalUnlock(h)) << "was not locked";
    // The content is compared rather than the address, since an unlocked movable block may be
    // somewhere else when it is locked again.
    unsigned char *again = static_cast<unsigned char *>(GlobalLock(h));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(AllBytesAre(again, 20, 0x42));
    GlobalUnlock(h);
    // GlobalFree reports success by returning null and failure by returning the handle it was
    // given.
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST_F(PlatformKernelGlobal, UnknownHandlesAreRefused)
{
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 8);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(GlobalFree(h), nullptr);
    int onStack = 0;
    for (HGLOBAL bad : {h, static_cast<HGLOBAL>(&onStack)}) {
        EXPECT_EQ(GlobalLock(bad), nullptr);
        EXPECT_FALSE(GlobalUnlock(bad));
        EXPECT_EQ(GlobalFree(bad), bad) << "failure returns the handle";
    }
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

TEST_F(PlatformKernelGlobal, InjectedFailuresHitOnceEach)
{
    FailNextGlobalAlloc();
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 20), nullptr);
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 20);
    ASSERT_NE(h, nullptr);
    FailNextGlobalLock();
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_NE(GlobalLock(h), nullptr);
    // The injected failure must not have counted as a lock: only the second GlobalLock did, so a
    // single unlock brings the count to zero and returns FALSE.
    EXPECT_FALSE(GlobalUnlock(h));

    FailNextGlobalAlloc();
    FailNextGlobalLock();
    // Both failures are armed but unused here; the allocation and the lock that follow must
    // succeed.
    ClearFailureInjection();
    HGLOBAL h2 = GlobalAlloc(GMEM_MOVEABLE, 4);
    ASSERT_NE(h2, nullptr);
    EXPECT_NE(GlobalLock(h2), nullptr);
    EXPECT_EQ(GlobalFree(h2), nullptr);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

// ---- pointer checks ----

// Three pages: read-write, no access, read-only.
class PlatformKernelPointer : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // A single mapping makes the three pages adjacent, so the tests know exactly which byte is
        // the last accessible one before the middle page.
        void *m = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(m, MAP_FAILED);
        base_ = static_cast<char *>(m);
        // The fill has to come before the protection changes, after which the second and third
        // pages can no longer be written.
        memset(base_, 'x', 3 * page_);
        ASSERT_EQ(mprotect(NoAccess(), page_, PROT_NONE), 0);
        ASSERT_EQ(mprotect(ReadOnly(), page_, PROT_READ), 0);
    }
    void TearDown() override { munmap(base_, 3 * page_); }
    char *ReadWrite() { return base_; }
    char *NoAccess() { return base_ + page_; }
    char *ReadOnly() { return base_ + 2 * page_; }

    size_t page_ = 0;
    char *base_ = nullptr;
};

TEST_F(PlatformKernelPointer, ReadAndWriteChecksProbeTheRealMapping)
{
    int onStack[4] = {};
    std::vector<int> onHeap(1000);
    // Mapping a page and releasing it yields a page-aligned address that was valid a moment ago
    // and now has nothing behind it. onHeap is allocated earlier, so it cannot have taken that
    // address.
    void *unmapped = mmap(nullptr, page_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(unmapped, MAP_FAILED);
    munmap(unmapped, page_);

    struct Case {
        const char *name;
        void *p;
        // Zero bytes is never bad, even at null, as nothing would be touched. Otherwise the whole
        // range counts: 9 bytes starting 8 before the no-access page are bad for the last one, and
        // three pages are bad for the middle one.
        UINT_PTR bytes;
        // For the 4 bytes at UINTPTR_MAX - 3, start plus length wraps to 0. Such a range must come
        // out bad rather than look empty or tiny.
        BOOL badRead, badWrite;
    };
    const Case cases[] = {
        {"null, no bytes", nullptr, 0, FALSE, FALSE},
        {"null", nullptr, 1, TRUE, TRUE},
        {"stack", onStack, sizeof onStack, FALSE, FALSE},
        {"heap", onHeap.data(), onHeap.size() * sizeof(int), FALSE, FALSE},
        {"read-write page", ReadWrite(), page_, FALSE, FALSE},
        {"last byte before no-access page", NoAccess() - 1, 1, FALSE, FALSE},
        {"runs into no-access page", NoAccess() - 8, 9, TRUE, TRUE},
        {"no-access page", NoAccess(), 1, TRUE, TRUE},
        {"spans no-access page", ReadWrite(), 3 * page_, TRUE, TRUE},
        {"no-access page, no bytes", NoAccess(), 0, FALSE, FALSE},
        {"read-only page", ReadOnly(), page_, FALSE, TRUE},
        {"read-only last byte", ReadOnly() + page_ - 1, 1, FALSE, TRUE},
        {"unmapped", unmapped, 16, TRUE, TRUE},
        {"wraps the address space", ReadWrite(), UINTPTR_MAX, TRUE, TRUE},
        {"top of the address space", reinterpret_cast<void *>(UINTPTR_MAX - 3), 4, TRUE, TRUE},
    };
    // The kernel's per-address query of the mappings, and the whole maps
    // file as kernels without it are read.
    for (bool wholeFile : {false, true}) {
        // Both ways of looking up the mappings have to give the same answers for the whole table.
        TurnOffMapsQuery(wholeFile);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (wholeFile ? ", whole maps file" : ", per-address query"));
            EXPECT_EQ(IsBadReadPtr(c.p, c.bytes), c.badRead);
            EXPECT_EQ(IsBadWritePtr(c.p, c.bytes), c.badWrite);
        }
    }
    // The switch outlives this test, so the per-address query is turned back on for whatever runs
    // next.
    TurnOffMapsQuery(false);
    EXPECT_TRUE(AllBytesAre(ReadWrite(), page_, 'x')) << "probing does not change memory";
}

TEST_F(PlatformKernelPointer, StringCheckStopsAtTheNulOrTheLimit)
{
    // The last 20 bytes before the no-access page: 16 'x' and then either
    // "abc" with its NUL or 4 more 'x'.
    char *ends = NoAccess() - 4;
    // Starts 16 bytes before ends and shares its last four bytes, so the text written there for
    // each case decides whether this string is terminated too.
    char *runs = NoAccess() - 20;
    char *ro = ReadOnly();
    // The page is made writable just long enough to place the text: nine characters and the NUL,
    // 10 bytes.
    ASSERT_EQ(mprotect(ro, page_, PROT_READ | PROT_WRITE), 0);
    memcpy(ro, "read only", 10);
    ASSERT_EQ(mprotect(ro, page_, PROT_READ), 0);

    struct Case {
        const char *name;
        const char *s;
        // At most this many bytes are looked at, and 0 means none. From runs, a limit of 20 ends
        // exactly at the page boundary and is fine without a NUL, while 21 reaches the first
        // no-access byte and is bad.
        UINT_PTR max;
        bool pageEndsWithNul;
        BOOL bad;
    };
    const Case cases[] = {
        {"null, no limit", nullptr, 0, true, FALSE},
        {"null", nullptr, 260, true, TRUE},
        {"literal", "hello", 260, true, FALSE},
        {"ends just before no-access page", ends, 260, true, FALSE},
        {"longer, ends just before no-access page", runs, 260, true, FALSE},
        {"runs into no-access page", runs, 260, false, TRUE},
        {"limit stops at no-access page", runs, 20, false, FALSE},
        {"limit one past", runs, 21, false, TRUE},
        {"starts in no-access page", NoAccess(), 260, true, TRUE},
        {"no-access page, no limit", NoAccess(), 0, true, FALSE},
        {"read-only page", ro, 260, true, FALSE},
        {"unterminated, limit inside the page", ReadWrite() + 10, page_ - 30, true, FALSE},
        {"unterminated over a whole page", ReadWrite(), UINTPTR_MAX, false, TRUE},
        {"long limit", "x", UINTPTR_MAX, true, FALSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for every case because the page keeps what the previous one left; "abc"
        // fills four bytes with its NUL.
        memcpy(ends, c.pageEndsWithNul ? "abc" : "xxxx", 4);
        // A NUL ends the check before the limit matters, so "x" with a limit of UINTPTR_MAX is
        // good although start plus limit would wrap.
        EXPECT_EQ(IsBadStringPtrA(c.s, c.max), c.bad);
    }
}

// ---- cursor ----

TEST(PlatformKernelCursor, RecordFollowsTheCallingThread)
{
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
    ASSERT_NE(arrow, nullptr);
    ASSERT_NE(wait, nullptr);
    EXPECT_NE(arrow, wait);
    // Loading the same system cursor again gives the same handle, which lets the record be
    // compared by handle below.
    EXPECT_EQ(LoadCursorA(nullptr, IDC_WAIT), wait);
    EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(1)), nullptr);

    // A fresh thread, so that no earlier test's cursor calls show.
    std::thread([arrow, wait] {
        CursorRecord r = CurrentCursorRecord();
        EXPECT_EQ(r.current, arrow);
        EXPECT_EQ(r.showCount, 0);
        EXPECT_EQ(r.waitCursorSets, 0);

        // SetCursor returns the cursor it replaces; kept is used further down to put the arrow
        // back.
        HCURSOR kept = SetCursor(wait);
        EXPECT_EQ(kept, arrow);
        // ShowCursor returns the count after the change, which starts at 0 for a new thread.
        EXPECT_EQ(ShowCursor(TRUE), 1);
        r = CurrentCursorRecord();
        EXPECT_EQ(r.current, wait);
        EXPECT_EQ(r.showCount, 1);
        EXPECT_EQ(r.waitCursorSets, 1);

        // Another thread's calls do not reach this one's record.
        std::thread([wait] {
            SetCursor(wait);
            ShowCursor(FALSE);
        }).join();
        // With a shared record the inner thread's calls would have brought the show count back to
        // 0 and the wait cursor sets to 2. It has been joined, so its calls are complete by now.
        EXPECT_EQ(CurrentCursorRecord().showCount, 1);
        EXPECT_EQ(CurrentCursorRecord().waitCursorSets, 1);

        EXPECT_EQ(ShowCursor(FALSE), 0);
        EXPECT_EQ(SetCursor(kept), wait);
        // Null is accepted as "no cursor" and becomes the current one. Neither this nor putting
        // the arrow back adds to waitCursorSets, which stays at 1.
        EXPECT_EQ(SetCursor(nullptr), arrow);
        r = CurrentCursorRecord();
        EXPECT_EQ(r.current, nullptr);
        EXPECT_EQ(r.waitCursorSets, 1);
        // The count is not held at zero: hiding once more takes it to -1.
        EXPECT_EQ(ShowCursor(FALSE), -1);
    }).join();
}

} // namespace
