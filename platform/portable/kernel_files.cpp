// Files of the portable layer: read-only handles over POSIX descriptors.
// CreateFileA opens regular files only; SetFilePointer keeps the position in
// the handle and refuses one it could not report; ReadFile delivers the exact
// count or up to the end of the file, and a failure moves nothing.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/portable/fault_point.h"
#include "platform/portable/kernel_internal.h"
#include "platform/portable/testing.h"
#include "platform/portable/work_counts.h"

using kernel::NoteUnknownHandle;

namespace {

// Far beyond any file, and small enough that a position plus a read count
// cannot overflow.
constexpr int64_t kMaxFilePosition = int64_t(1) << 62;

std::atomic<int64_t> gLiveFileHandles{0};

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

} // namespace

int64_t LiveFileHandles() { return gLiveFileHandles.load(std::memory_order_relaxed); }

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
