// Pointer checks of the portable layer: IsBadReadPtr, IsBadWritePtr and
// IsBadStringPtrA probe memory through the kernel and never touch it
// themselves, so a null, unmapped or read-only range is reported, not faulted on.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/portable/testing.h"

namespace {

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

void TurnOffMapsQuery(bool off) { gMapsQueryOff.store(off, std::memory_order_relaxed); }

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
