// Kernel part of the portable platform layer: read-only file handles over POSIX
// descriptors, private heaps and movable global memory over the C allocator,
// and pointer checks that probe memory without touching it. Every handle is
// looked up in a registry before use, so a stale or stray handle is refused,
// never dereferenced.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/portable/fault_point.h"
#include "platform/portable/testing.h"
#include "platform/portable/work_counts.h"

namespace {

// Larger requests fail as a real heap would rather than exhaust the machine.
constexpr SIZE_T kMaxBlockSize = SIZE_T(1) << 30;
// Blocks not asked to be zeroed are filled with this, so that a byte read
// before it is written shows up as a visible, repeatable pattern.
// Far beyond any file, and small enough that a position plus a read count
// cannot overflow.
constexpr int64_t kMaxFilePosition = int64_t(1) << 62;

std::atomic<int64_t> gLiveHeapBlocks{0};
std::atomic<int64_t> gLiveHeaps{0};
std::atomic<int64_t> gLiveGlobalBlocks{0};
std::atomic<int64_t> gLiveFileHandles{0};
std::atomic<int64_t> gHeapAllocationsMade{0};
std::atomic<int64_t> gUnknownHandleUses{0};
std::atomic<uint32_t> gFailHeapCountdown{0};
// Bytes requested by the blocks live on every heap, and the most there were
// since the last ResetPeakHeapBytes.
std::atomic<int64_t> gHeapBytesLive{0};
std::atomic<int64_t> gHeapBytesPeak{0};
// -1: blocks not asked to be zeroed stay as malloc gives them; else filled with this byte.
std::atomic<int> gHeapFillByte{-1};
std::atomic<bool> gFailNextGlobalAlloc{false};
std::atomic<bool> gFailNextGlobalLock{false};
// LimitHeapBlockBytes: heap blocks above this fail; 0 leaves kMaxBlockSize.
std::atomic<uint64_t> gHeapBlockLimit{0};

bool BlockTooLarge(SIZE_T bytes)
{
    const uint64_t limit = gHeapBlockLimit.load(std::memory_order_relaxed);
    return bytes > kMaxBlockSize || (limit != 0 && bytes > limit);
}

void NoteHeapBytes(int64_t delta)
{
    int64_t now = gHeapBytesLive.fetch_add(delta, std::memory_order_relaxed) + delta;
    int64_t peak = gHeapBytesPeak.load(std::memory_order_relaxed);
    while (now > peak && !gHeapBytesPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void NoteUnknownHandle() { gUnknownHandleUses.fetch_add(1, std::memory_order_relaxed); }

// True when this attempt is the one FailNthHeapAllocation asked to fail.
bool HeapAttemptFails()
{
    uint32_t left = gFailHeapCountdown.load(std::memory_order_relaxed);
    while (left != 0) {
        if (gFailHeapCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            return left == 1;
        }
    }
    return false;
}

// ---- files ----

struct FileRecord {
    int fd = -1;
    std::mutex lock;      // guards position
    int64_t position = 0; // kept here; reads use pread from it
    ~FileRecord()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The registry lock is held only to find, add or remove a record, never over a
// read: imports on other threads open and close their files meanwhile. A call
// holds its own reference, so the descriptor is closed when the last one ends.
std::shared_mutex gFilesLock;
std::unordered_map<FileRecord *, std::shared_ptr<FileRecord>> gFiles;

std::shared_ptr<FileRecord> FindFile(HANDLE file)
{
    std::shared_lock<std::shared_mutex> registry(gFilesLock);
    auto it = gFiles.find(static_cast<FileRecord *>(file));
    return it == gFiles.end() ? nullptr : it->second;
}

// ---- heaps ----

struct HeapRecord {
    std::mutex lock;
    std::unordered_map<void *, SIZE_T> blocks; // data pointer -> requested size
    SIZE_T maximumSize;                        // 0: growable
    SIZE_T bytesInUse;
};

std::shared_mutex gHeapsLock; // shared for use, exclusive for create/destroy
std::unordered_set<HeapRecord *> gHeaps;

HeapRecord *FindHeap(HANDLE heap)
{
    auto it = gHeaps.find(static_cast<HeapRecord *>(heap));
    return it == gHeaps.end() ? nullptr : *it;
}

bool FitsHeap(const HeapRecord *h, SIZE_T inUse, SIZE_T bytes)
{
    if (bytes > kMaxBlockSize) {
        return false;
    }
    return h->maximumSize == 0 || (inUse <= h->maximumSize && bytes <= h->maximumSize - inUse);
}

// ---- global memory ----

struct GlobalRecord {
    unsigned char *data;
    SIZE_T size;
    uint32_t lockCount;
};

std::mutex gGlobalsLock;
std::unordered_set<GlobalRecord *> gGlobals;

// ---- memory probes ----

size_t PageSize()
{
    static const size_t size = [] {
        long v = sysconf(_SC_PAGESIZE);
        return v > 0 ? static_cast<size_t>(v) : size_t(4096);
    }();
    return size;
}

// Reads whole /proc/self/maps into buf; false if it cannot be read.
bool ReadMaps(std::string *buf)
{
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char chunk[8192];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        buf->append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

enum MapsAnswer { kMapsNo, kMapsYes, kMapsUnknown };

std::atomic<bool> gMapsQueryOff{false}; // test control: read the whole file

// The kernel's per-address query of /proc/PID/maps (Linux 6.11 and later):
// one mapping's bounds and permissions without formatting the whole file.
// Declared here as the kernel defines it, for C libraries whose headers are older.
struct MapsQuery {
    uint64_t size;
    uint64_t queryFlags;
    uint64_t queryAddr;
    uint64_t vmaStart;
    uint64_t vmaEnd;
    uint64_t vmaFlags;
    uint64_t vmaPageSize;
    uint64_t vmaOffset;
    uint64_t inode;
    uint32_t devMajor;
    uint32_t devMinor;
    uint32_t vmaNameSize;
    uint32_t buildIdSize;
    uint64_t vmaNameAddr;
    uint64_t buildIdAddr;
};
const unsigned long kMapsQueryIoctl = _IOWR('f', 17, MapsQuery);
const uint64_t kMapsQueryReadable = 0x01;
const uint64_t kMapsQueryWritable = 0x02;

// RangeHasPermission through the per-address query: the mapping that holds
// the cursor, then the one at its end, until the range is covered.
// kMapsUnknown where the kernel has no such query.
MapsAnswer QueryRangePermission(uintptr_t begin, uintptr_t end, char perm)
{
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return kMapsUnknown;
    }
    const uint64_t want = perm == 'r' ? kMapsQueryReadable : kMapsQueryWritable;
    MapsAnswer answer = kMapsNo;
    uintptr_t cursor = begin;
    for (;;) {
        MapsQuery q;
        memset(&q, 0, sizeof q);
        q.size = sizeof q;
        q.queryAddr = cursor;
        if (ioctl(fd, kMapsQueryIoctl, &q) != 0) {
            if (errno == EINTR) {
                continue;
            }
            // ENOENT: no mapping holds the cursor. Anything else: no query.
            answer = errno == ENOENT ? kMapsNo : kMapsUnknown;
            break;
        }
        if (q.vmaStart > cursor || q.vmaEnd <= cursor) {
            answer = kMapsUnknown; // not the answer asked for
            break;
        }
        if ((q.vmaFlags & want) == 0) {
            answer = kMapsNo;
            break;
        }
        cursor = static_cast<uintptr_t>(q.vmaEnd);
        if (cursor >= end || cursor == 0) {
            answer = kMapsYes;
            break;
        }
    }
    close(fd);
    return answer;
}

// Whether every byte of [begin, end) lies in mappings that carry permission
// perm ('r' or 'w'), according to the kernel's mappings now: asked per address
// where the kernel can answer so, else from a fresh reading of /proc/self/maps.
MapsAnswer RangeHasPermission(uintptr_t begin, uintptr_t end, char perm)
{
    if (!gMapsQueryOff.load(std::memory_order_relaxed)) {
        MapsAnswer queried = QueryRangePermission(begin, end, perm);
        if (queried != kMapsUnknown) {
            return queried;
        }
    }
    std::string maps;
    try {
        if (!ReadMaps(&maps)) {
            return kMapsUnknown;
        }
    } catch (...) {
        return kMapsUnknown;
    }
    uintptr_t cursor = begin;
    const char *p = maps.c_str();
    while (*p != '\0') {
        char *after = nullptr;
        unsigned long long lo = strtoull(p, &after, 16);
        if (after == p || *after != '-') {
            return kMapsUnknown;
        }
        const char *q = after + 1;
        unsigned long long hi = strtoull(q, &after, 16);
        if (after == q || *after != ' ') {
            return kMapsUnknown;
        }
        const char *perms = after + 1;
        if (perms[0] == '\0' || perms[1] == '\0') {
            return kMapsUnknown;
        }
        if (lo <= cursor && cursor < hi) {
            bool has = (perm == 'r' && perms[0] == 'r') || (perm == 'w' && perms[1] == 'w');
            if (!has) {
                return kMapsNo;
            }
            cursor = static_cast<uintptr_t>(hi);
            if (cursor >= end || cursor == 0) {
                return kMapsYes;
            }
        } else if (lo > cursor) {
            return kMapsNo; // a gap: cursor is unmapped
        }
        const char *nl = strchr(p, '\n');
        if (nl == nullptr) {
            break;
        }
        p = nl + 1;
    }
    return kMapsNo;
}

enum ProbeAnswer { kProbeBad, kProbeGood, kProbeUnavailable };

// Copies n bytes at src (our own address space) into dst through the kernel,
// which reports an unreadable source as an error instead of a fault.
ProbeAnswer ProbeCopy(void *dst, const void *src, size_t n)
{
    struct iovec local = {dst, n};
    struct iovec remote = {const_cast<void *>(src), n};
    for (;;) {
        ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (got == static_cast<ssize_t>(n)) {
            return kProbeGood;
        }
        if (got >= 0 || errno == EFAULT) {
            return kProbeBad;
        }
        if (errno == EINTR) {
            continue;
        }
        return kProbeUnavailable; // ENOSYS, EPERM under a seccomp policy, ...
    }
}

// Writes n bytes back into dst (our own address space) through the kernel.
ProbeAnswer ProbeWriteBack(void *dst, const void *src, size_t n)
{
    struct iovec local = {const_cast<void *>(src), n};
    struct iovec remote = {dst, n};
    for (;;) {
        ssize_t put = process_vm_writev(getpid(), &local, 1, &remote, 1, 0);
        if (put == static_cast<ssize_t>(n)) {
            return kProbeGood;
        }
        if (put >= 0 || errno == EFAULT) {
            return kProbeBad;
        }
        if (errno == EINTR) {
            continue;
        }
        return kProbeUnavailable;
    }
}

// The range [p, p + bytes) with bytes > 0, or false when it wraps.
bool RangeEnd(const void *p, UINT_PTR bytes, uintptr_t *end)
{
    uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    if (bytes - 1 > UINTPTR_MAX - begin) {
        return false;
    }
    *end = begin + (bytes - 1); // last byte, inclusive
    return true;
}

// Readability is a property of pages, so one byte per page touched is enough.
bool RangeReadable(const void *p, UINT_PTR bytes)
{
    uintptr_t last = 0;
    if (p == nullptr || !RangeEnd(p, bytes, &last)) {
        return false;
    }
    const uintptr_t page = PageSize();
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    for (;;) {
        unsigned char byte;
        ProbeAnswer a = ProbeCopy(&byte, reinterpret_cast<const void *>(at), 1);
        if (a == kProbeUnavailable) {
            uintptr_t end = last + 1 == 0 ? UINTPTR_MAX : last + 1;
            return RangeHasPermission(reinterpret_cast<uintptr_t>(p), end, 'r') == kMapsYes;
        }
        if (a == kProbeBad) {
            return false;
        }
        uintptr_t next = (at & ~(page - 1)) + page;
        if (next == 0 || next > last) {
            return true;
        }
        at = next;
    }
}

bool RangeWritable(void *p, UINT_PTR bytes)
{
    if (!RangeReadable(p, bytes)) {
        return false;
    }
    uintptr_t last = 0;
    if (!RangeEnd(p, bytes, &last)) {
        return false;
    }
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    MapsAnswer m = RangeHasPermission(begin, last + 1 == 0 ? UINTPTR_MAX : last + 1, 'w');
    if (m != kMapsUnknown) {
        return m == kMapsYes;
    }
    // Without /proc: write back, page by page, the byte just read. A thread
    // storing to that byte between the two steps would see its store undone;
    // this path is a last resort for systems without /proc.
    const uintptr_t page = PageSize();
    uintptr_t at = begin;
    for (;;) {
        unsigned char byte;
        void *where = reinterpret_cast<void *>(at);
        if (ProbeCopy(&byte, where, 1) != kProbeGood || ProbeWriteBack(where, &byte, 1) != kProbeGood) {
            return false;
        }
        uintptr_t next = (at & ~(page - 1)) + page;
        if (next == 0 || next > last) {
            return true;
        }
        at = next;
    }
}

} // namespace

// ---- test controls ----

void SetHeapFillByte(int fill) { gHeapFillByte.store(fill < 0 || fill > 255 ? -1 : fill); }

void TurnOffMapsQuery(bool off) { gMapsQueryOff.store(off, std::memory_order_relaxed); }

void LimitHeapBlockBytes(uint64_t bytes) { gHeapBlockLimit.store(bytes, std::memory_order_relaxed); }
void FailNthHeapAllocation(uint32_t nth) { gFailHeapCountdown.store(nth, std::memory_order_relaxed); }
void FailNextGlobalAlloc() { gFailNextGlobalAlloc.store(true, std::memory_order_relaxed); }
void FailNextGlobalLock() { gFailNextGlobalLock.store(true, std::memory_order_relaxed); }
void ClearKernelFailureInjection()
{
    gFailHeapCountdown.store(0, std::memory_order_relaxed);
    gFailNextGlobalAlloc.store(false, std::memory_order_relaxed);
    gFailNextGlobalLock.store(false, std::memory_order_relaxed);
    RaiseFaultAtNthCall(0);
}

int64_t LiveHeapBlocks() { return gLiveHeapBlocks.load(std::memory_order_relaxed); }
int64_t LiveHeaps() { return gLiveHeaps.load(std::memory_order_relaxed); }
int64_t LiveGlobalBlocks() { return gLiveGlobalBlocks.load(std::memory_order_relaxed); }
int64_t LiveFileHandles() { return gLiveFileHandles.load(std::memory_order_relaxed); }
int64_t HeapAllocationsMade() { return gHeapAllocationsMade.load(std::memory_order_relaxed); }
int64_t UnknownHandleUses() { return gUnknownHandleUses.load(std::memory_order_relaxed); }
int64_t PeakHeapBytes() { return gHeapBytesPeak.load(std::memory_order_relaxed); }
void ResetPeakHeapBytes() { gHeapBytesPeak.store(gHeapBytesLive.load(std::memory_order_relaxed), std::memory_order_relaxed); }

int64_t LiveHeapBlocksIn(HANDLE heap)
{
    std::shared_lock<std::shared_mutex> registry(gHeapsLock);
    HeapRecord *h = FindHeap(heap);
    if (h == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(h->lock);
    return static_cast<int64_t>(h->blocks.size());
}

// ---- files ----

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD creationDisposition, DWORD, HANDLE)
{
    FaultPoint();
    if (fileName == nullptr || desiredAccess != GENERIC_READ || creationDisposition != OPEN_EXISTING) {
        return INVALID_HANDLE_VALUE;
    }
    int fd;
    do {
        // O_NONBLOCK so that naming a FIFO cannot hang the open; it is refused below.
        fd = open(fileName, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<FileRecord> f;
    try {
        f = std::make_shared<FileRecord>();
        f->fd = fd;
        std::unique_lock<std::shared_mutex> registry(gFilesLock);
        gFiles.emplace(f.get(), f);
    } catch (...) {
        if (!f)
            close(fd);
        return INVALID_HANDLE_VALUE;
    }
    gLiveFileHandles.fetch_add(1, std::memory_order_relaxed);
    return f.get();
}

DWORD WINAPI SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod)
{
    FaultPoint();
    std::shared_ptr<FileRecord> f = FindFile(file);
    if (!f) {
        NoteUnknownHandle();
        return INVALID_SET_FILE_POINTER;
    }
    std::lock_guard<std::mutex> guard(f->lock);

    int64_t distance = distanceToMove; // a signed 32-bit distance unless a high part is given
    if (distanceToMoveHigh != nullptr) {
        uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(*distanceToMoveHigh)) << 32) |
                        static_cast<uint32_t>(distanceToMove);
        distance = static_cast<int64_t>(bits);
    }
    int64_t base;
    switch (moveMethod) {
    case FILE_BEGIN:
        base = 0;
        break;
    case FILE_CURRENT:
        base = f->position;
        break;
    case FILE_END: {
        struct stat st;
        if (fstat(f->fd, &st) != 0) {
            return INVALID_SET_FILE_POINTER;
        }
        base = st.st_size;
        break;
    }
    default:
        return INVALID_SET_FILE_POINTER;
    }
    // Positions past the end of the file are allowed; a later read delivers 0 bytes.
    if ((distance < 0 && distance < -base) || (distance > 0 && distance > kMaxFilePosition - base)) {
        return INVALID_SET_FILE_POINTER;
    }
    int64_t target = base + distance;
    if (distanceToMoveHigh == nullptr) {
        // Without a high part the position must be reportable in 32 bits, and
        // the value INVALID_SET_FILE_POINTER itself is not a position.
        if (target >= static_cast<int64_t>(INVALID_SET_FILE_POINTER)) {
            return INVALID_SET_FILE_POINTER;
        }
    } else {
        *distanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
    }
    f->position = target;
    return static_cast<DWORD>(static_cast<uint64_t>(target));
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    FaultPoint();
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    std::shared_ptr<FileRecord> f = FindFile(file);
    if (!f) {
        NoteUnknownHandle();
        return FALSE;
    }
    if (overlapped != nullptr || (buffer == nullptr && bytesToRead != 0)) {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(f->lock);
    unsigned char *out = static_cast<unsigned char *>(buffer);
    DWORD done = 0;
    while (done < bytesToRead) {
        ssize_t n = pread(f->fd, out + done, bytesToRead - done, f->position + done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return FALSE; // the position stays where it was
        }
        if (n == 0) {
            break; // end of file
        }
        done += static_cast<DWORD>(n);
    }
    f->position += done;
    work::NoteFileRead(done);
    if (bytesRead != nullptr) {
        *bytesRead = done;
    }
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE object)
{
    std::shared_ptr<FileRecord> f; // its last reference closes the descriptor
    {
        std::unique_lock<std::shared_mutex> registry(gFilesLock);
        auto it = gFiles.find(static_cast<FileRecord *>(object));
        if (it == gFiles.end()) {
            NoteUnknownHandle();
            return FALSE;
        }
        f = std::move(it->second);
        gFiles.erase(it);
    }
    gLiveFileHandles.fetch_sub(1, std::memory_order_relaxed);
    return TRUE;
}

// ---- heaps ----

HANDLE WINAPI HeapCreate(DWORD, SIZE_T initialSize, SIZE_T maximumSize)
{
    if (maximumSize != 0 && initialSize > maximumSize) {
        return nullptr;
    }
    HeapRecord *h = new (std::nothrow) HeapRecord;
    if (h == nullptr) {
        return nullptr;
    }
    h->maximumSize = maximumSize;
    h->bytesInUse = 0;
    try {
        std::unique_lock<std::shared_mutex> registry(gHeapsLock);
        gHeaps.insert(h);
    } catch (...) {
        delete h;
        return nullptr;
    }
    gLiveHeaps.fetch_add(1, std::memory_order_relaxed);
    return h;
}

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    FaultPoint();
    std::shared_lock<std::shared_mutex> registry(gHeapsLock);
    HeapRecord *h = FindHeap(heap);
    if (h == nullptr) {
        NoteUnknownHandle();
        return nullptr;
    }
    if (HeapAttemptFails() || BlockTooLarge(bytes)) {
        return nullptr;
    }
    // malloc(0) may give null; a zero-byte block is still a distinct block.
    void *p = malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) {
        return nullptr;
    }
    // Without HEAP_ZERO_MEMORY the bytes stay as malloc left them, so that
    // memory checkers see any that the filter reads before writing.
    if (flags & HEAP_ZERO_MEMORY)
        memset(p, 0, bytes);
    else if (gHeapFillByte.load() >= 0)
        memset(p, gHeapFillByte.load(), bytes);
    {
        std::lock_guard<std::mutex> guard(h->lock);
        bool stored = false;
        if (FitsHeap(h, h->bytesInUse, bytes)) {
            try {
                h->blocks.emplace(p, bytes);
                h->bytesInUse += bytes;
                stored = true;
            } catch (...) {
            }
        }
        if (!stored) {
            free(p);
            return nullptr;
        }
    }
    NoteHeapBytes(static_cast<int64_t>(bytes));
    gLiveHeapBlocks.fetch_add(1, std::memory_order_relaxed);
    gHeapAllocationsMade.fetch_add(1, std::memory_order_relaxed);
    return p;
}

// Always moves the block (a fresh allocation, a copy, then the old one
// freed), so that a caller holding on to the old address is caught by the
// sanitizers, and a failure leaves the old block untouched.
LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID mem, SIZE_T bytes)
{
    FaultPoint();
    std::shared_lock<std::shared_mutex> registry(gHeapsLock);
    HeapRecord *h = FindHeap(heap);
    if (h == nullptr) {
        NoteUnknownHandle();
        return nullptr;
    }
    SIZE_T oldSize;
    {
        std::lock_guard<std::mutex> guard(h->lock);
        auto it = h->blocks.find(mem);
        if (it == h->blocks.end()) {
            NoteUnknownHandle();
            return nullptr;
        }
        oldSize = it->second;
    }
    if (HeapAttemptFails() || BlockTooLarge(bytes)) {
        return nullptr;
    }
    unsigned char *p = static_cast<unsigned char *>(malloc(bytes == 0 ? 1 : bytes));
    if (p == nullptr) {
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(h->lock);
        auto it = h->blocks.find(mem);
        bool stored = false;
        // The old block may have been freed by another thread meanwhile.
        if (it != h->blocks.end() && FitsHeap(h, h->bytesInUse - oldSize, bytes)) {
            try {
                h->blocks.emplace(p, bytes);
                stored = true;
            } catch (...) {
            }
        }
        if (!stored) {
            free(p);
            return nullptr;
        }
        SIZE_T keep = oldSize < bytes ? oldSize : bytes;
        memcpy(p, mem, keep);
        if (flags & HEAP_ZERO_MEMORY)
            memset(p + keep, 0, bytes - keep);
        else if (gHeapFillByte.load() >= 0)
            memset(p + keep, gHeapFillByte.load(), bytes - keep);
        h->blocks.erase(mem);
        h->bytesInUse = h->bytesInUse - oldSize + bytes;
    }
    free(mem);
    NoteHeapBytes(static_cast<int64_t>(bytes) - static_cast<int64_t>(oldSize));
    gHeapAllocationsMade.fetch_add(1, std::memory_order_relaxed);
    return p;
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD, LPVOID mem)
{
    std::shared_lock<std::shared_mutex> registry(gHeapsLock);
    HeapRecord *h = FindHeap(heap);
    if (h == nullptr) {
        NoteUnknownHandle();
        return FALSE;
    }
    if (mem == nullptr) {
        return TRUE;
    }
    SIZE_T size;
    {
        std::lock_guard<std::mutex> guard(h->lock);
        auto it = h->blocks.find(mem);
        if (it == h->blocks.end()) {
            NoteUnknownHandle(); // a double free or a block of another heap
            return FALSE;
        }
        size = it->second;
        h->bytesInUse -= size;
        h->blocks.erase(it);
    }
    free(mem);
    NoteHeapBytes(-static_cast<int64_t>(size));
    gLiveHeapBlocks.fetch_sub(1, std::memory_order_relaxed);
    return TRUE;
}

BOOL WINAPI HeapDestroy(HANDLE heap)
{
    HeapRecord *h;
    {
        std::unique_lock<std::shared_mutex> registry(gHeapsLock);
        auto it = gHeaps.find(static_cast<HeapRecord *>(heap));
        if (it == gHeaps.end()) {
            NoteUnknownHandle();
            return FALSE;
        }
        h = *it;
        gHeaps.erase(it);
    }
    for (auto &block : h->blocks) {
        free(block.first);
    }
    gLiveHeapBlocks.fetch_sub(static_cast<int64_t>(h->blocks.size()), std::memory_order_relaxed);
    NoteHeapBytes(-static_cast<int64_t>(h->bytesInUse));
    delete h;
    gLiveHeaps.fetch_sub(1, std::memory_order_relaxed);
    return TRUE;
}

// ---- global memory ----

// Every block, fixed or movable, is reached through a handle and GlobalLock.
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes)
{
    if (gFailNextGlobalAlloc.exchange(false, std::memory_order_relaxed) || bytes > kMaxBlockSize) {
        return nullptr;
    }
    GlobalRecord *g = new (std::nothrow) GlobalRecord;
    if (g == nullptr) {
        return nullptr;
    }
    g->data = static_cast<unsigned char *>(malloc(bytes == 0 ? 1 : bytes));
    if (g->data == nullptr) {
        delete g;
        return nullptr;
    }
    if (flags & GMEM_ZEROINIT)
        memset(g->data, 0, bytes);
    g->size = bytes;
    g->lockCount = 0;
    try {
        std::lock_guard<std::mutex> guard(gGlobalsLock);
        gGlobals.insert(g);
    } catch (...) {
        free(g->data);
        delete g;
        return nullptr;
    }
    gLiveGlobalBlocks.fetch_add(1, std::memory_order_relaxed);
    return g;
}

LPVOID WINAPI GlobalLock(HGLOBAL mem)
{
    std::lock_guard<std::mutex> guard(gGlobalsLock);
    auto it = gGlobals.find(static_cast<GlobalRecord *>(mem));
    if (it == gGlobals.end()) {
        NoteUnknownHandle();
        return nullptr;
    }
    if (gFailNextGlobalLock.exchange(false, std::memory_order_relaxed)) {
        return nullptr;
    }
    GlobalRecord *g = *it;
    // A zero-byte movable block is a discarded one: it has no data to lock.
    if (g->size == 0 || g->lockCount == UINT32_MAX) {
        return nullptr;
    }
    ++g->lockCount;
    return g->data;
}

// Nonzero while the block is still locked after this call.
BOOL WINAPI GlobalUnlock(HGLOBAL mem)
{
    std::lock_guard<std::mutex> guard(gGlobalsLock);
    auto it = gGlobals.find(static_cast<GlobalRecord *>(mem));
    if (it == gGlobals.end()) {
        NoteUnknownHandle();
        return FALSE;
    }
    GlobalRecord *g = *it;
    if (g->lockCount == 0) {
        return FALSE;
    }
    --g->lockCount;
    return g->lockCount != 0 ? TRUE : FALSE;
}

// Null on success, the handle when it is not one of ours.
HGLOBAL WINAPI GlobalFree(HGLOBAL mem)
{
    if (mem == nullptr) {
        return nullptr;
    }
    GlobalRecord *g;
    {
        std::lock_guard<std::mutex> guard(gGlobalsLock);
        auto it = gGlobals.find(static_cast<GlobalRecord *>(mem));
        if (it == gGlobals.end()) {
            NoteUnknownHandle();
            return mem;
        }
        g = *it;
        gGlobals.erase(it);
    }
    free(g->data);
    delete g;
    gLiveGlobalBlocks.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
}

// ---- pointer checks ----

BOOL WINAPI IsBadReadPtr(const void *p, UINT_PTR bytes)
{
    if (bytes == 0) {
        return FALSE;
    }
    return RangeReadable(p, bytes) ? FALSE : TRUE;
}

BOOL WINAPI IsBadWritePtr(LPVOID p, UINT_PTR bytes)
{
    if (bytes == 0) {
        return FALSE;
    }
    return RangeWritable(p, bytes) ? FALSE : TRUE;
}

// Bad when any byte up to the first NUL, or up to max bytes, cannot be read.
// Read a page at a time, so a string that ends just before an unreadable page
// is good.
BOOL WINAPI IsBadStringPtrA(LPCSTR s, UINT_PTR max)
{
    if (max == 0) {
        return FALSE;
    }
    if (s == nullptr) {
        return TRUE;
    }
    const uintptr_t page = PageSize();
    uintptr_t at = reinterpret_cast<uintptr_t>(s);
    UINT_PTR left = max;
    char chunk[4096];
    while (left != 0) {
        uintptr_t room = page - (at & (page - 1));
        size_t n = static_cast<size_t>(left < room ? left : room);
        if (n > sizeof chunk) {
            n = sizeof chunk;
        }
        const char *src = reinterpret_cast<const char *>(at);
        ProbeAnswer a = ProbeCopy(chunk, src, n);
        if (a == kProbeUnavailable) {
            // The mapping says the page is readable; look no further than the NUL.
            if (at + n < at || RangeHasPermission(at, at + n, 'r') != kMapsYes) {
                return TRUE;
            }
            if (strnlen(src, n) < n) {
                return FALSE;
            }
        } else if (a == kProbeBad) {
            return TRUE;
        } else if (memchr(chunk, '\0', n) != nullptr) {
            return FALSE;
        }
        left -= n;
        at += n;
        if (at == 0) {
            return left == 0 ? FALSE : TRUE; // ran off the top of the address space
        }
    }
    return FALSE;
}
