// A recording kept in a file, for a host that saves it there: finished
// records go to the file as the import goes, from chunks then reused, so a
// recording of any size holds little memory; a write the file refuses leaves
// the rest in memory: what the file held comes back into memory and the file
// is emptied, so a full volume's room goes to recordings that can finish, and
// the same file is tried again when the recording is finished (only as it
// grows when memory cannot take it back). Also the reading back.
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <new>

#include "platform/portable/gdi_internal.h"

namespace gdi {
namespace {

// A request of the host's for the next recording begun on this thread.
thread_local int tNextFileFd = -1;
thread_local uint64_t tNextFileOffset = 0;

// n bytes written to fd at offset, whole; false when the file refuses them.
bool WriteAt(int fd, const uint8_t *p, size_t n, uint64_t offset)
{
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, off_t(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
        offset += uint64_t(w);
    }
    return true;
}

// n bytes read from fd at offset, whole; false when they cannot be had.
bool ReadAt(int fd, uint8_t *p, size_t n, uint64_t offset)
{
    while (n > 0) {
        ssize_t r = pread(fd, p, n, off_t(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
        offset += uint64_t(r);
    }
    return true;
}

// n bytes written to fd at its position, whole.
bool WriteAll(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

bool WmfBytes::CopyTo(uint8_t *out) const
{
    if (inFile > 0) {
        memcpy(out, head, kWmfHeadBytes);
        if (!ReadAt(fileFd, out + kWmfHeadBytes, inFile - kWmfHeadBytes, fileOffset + kWmfHeadBytes)) return false;
        out += inFile;
    }
    for (size_t i = 0; i < chunks.size() && i <= last; i++) {
        memcpy(out, chunks[i].data.get(), chunks[i].used);
        out += chunks[i].used;
    }
    return true;
}

bool WmfBytes::WriteTo(int fd) const
{
    if (inFile > 0) {
        if (!WriteAll(fd, head, kWmfHeadBytes)) return false;
        std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kWmfFirstChunkBytes]);
        if (!piece) return false;
        for (size_t at = kWmfHeadBytes; at < inFile;) {
            size_t n = inFile - at < kWmfFirstChunkBytes ? inFile - at : kWmfFirstChunkBytes;
            if (!ReadAt(fileFd, piece.get(), n, fileOffset + at) || !WriteAll(fd, piece.get(), n)) return false;
            at += n;
        }
    }
    for (size_t i = 0; i < chunks.size() && i <= last; i++) {
        if (!WriteAll(fd, chunks[i].data.get(), chunks[i].used)) return false;
    }
    return true;
}

void WmfBytes::KeepInFile(int fd, uint64_t offset)
{
    fileFd = fd;
    fileOffset = offset;
    inFile = 0;
    fileFailed = false;
}

bool WmfBytes::WriteHeldBytes(bool withHead)
{
    const size_t from = inFile > 0 ? inFile : kWmfHeadBytes;
    if (inFile == 0) memcpy(head, chunks[0].data.get(), kWmfHeadBytes); // the first chunk holds the header
    for (size_t i = 0; i < chunks.size() && i <= last; i++) {
        const Chunk &c = chunks[i];
        if (c.start + c.used <= from) continue;
        const size_t skip = c.start < from ? from - c.start : 0;
        if (!WriteAt(fileFd, c.data.get() + skip, c.used - skip, fileOffset + c.start + skip)) {
            GiveBackFile(); // what is not in the file yet stays in memory
            return false;
        }
    }
    if (withHead && !WriteAt(fileFd, head, kWmfHeadBytes, fileOffset)) {
        GiveBackFile();
        return false;
    }
    fileFailed = false;
    inFile = size;
    // Every chunk, emptied, takes the bytes to come, so that the room a record
    // reserved (Reserve) stays reserved.
    for (Chunk &c : chunks) c.used = 0;
    chunks[0].start = size;
    last = 0;
    return true;
}

void WmfBytes::SpillToFile(bool everything)
{
    if (fileFd < 0 || (fileFailed && !everything && size < retryAt) || size < kWmfHeadBytes) return;
    const size_t from = inFile > 0 ? inFile : kWmfHeadBytes;
    if (!everything && size - from < kWmfFileSpillBytes) return;
    if (WriteHeldBytes(everything) && everything)
        std::vector<Chunk>().swap(chunks); // a closed recording keeps no chunk
}

bool WmfBytes::AppendToFile(const void *data, size_t n)
{
    if (fileFd < 0 || (fileFailed && size < retryAt) || size < kWmfHeadBytes || n < kWmfFileSpillBytes) return false;
    if (!WriteHeldBytes(false)) return false;
    if (!WriteAt(fileFd, static_cast<const uint8_t *>(data), n, fileOffset + size)) {
        GiveBackFile(); // the caller appends the bytes to the chunk that follows
        return false;
    }
    size += n;
    inFile = size;
    chunks[0].start = size;
    return true;
}

void WmfBytes::GiveBackFile()
{
    const int writeErrno = errno;
    fileFailed = true;
    retryAt = size + kWmfFileSpillBytes;
    // The bytes the file holds come back into memory, in one chunk before the
    // others, and the file is emptied: room on a full volume goes to the
    // recordings that can finish, and this one is written whole at its end.
    if (inFile > 0) {
        Chunk back;
        try {
            back.data = AllocateChunk(inFile);
        } catch (const std::bad_alloc &) {
            errno = writeErrno;
            return; // kept in the file as it is, and tried again as it grows
        }
        memcpy(back.data.get(), head, kWmfHeadBytes);
        if (!ReadAt(fileFd, back.data.get() + kWmfHeadBytes, inFile - kWmfHeadBytes, fileOffset + kWmfHeadBytes)) {
            errno = writeErrno;
            return;
        }
        back.capacity = back.used = inFile;
        back.start = 0;
        chunks.insert(chunks.begin(), std::move(back));
        last++;
        inFile = 0;
    }
    (void)ftruncate(fileFd, off_t(fileOffset));
    retryAt = SIZE_MAX; // tried again only when the recording is finished
    errno = writeErrno;
}

bool WmfBytes::FinishInFile()
{
    if (fileFd < 0 || size < kWmfHeadBytes) {
        errno = EINVAL;
        return false;
    }
    if (WholeInFile()) return true;
    // Recordings given back finish one at a time: written together onto a
    // volume with room for some of them, each would take a share and none
    // would fit.
    static std::mutex finishing;
    std::lock_guard<std::mutex> one(finishing);
    if (!WriteHeldBytes(true)) return false; // the file given back again
    fileFailed = false;
    std::vector<Chunk>().swap(chunks); // a closed recording keeps no chunk
    return true;
}

void KeepRecordingInFileAsAsked(WmfBytes &bytes)
{
    if (tNextFileFd < 0) return;
    bytes.KeepInFile(tNextFileFd, tNextFileOffset);
    tNextFileFd = -1;
}

} // namespace gdi

using namespace gdi;

bool WriteMetaFileBitsToFile(HMETAFILE hmf, int fd)
{
    std::shared_ptr<Metafile> metafile = FindAs<Metafile>(hmf, Kind::kMetafile);
    return metafile && metafile->bytes.WriteTo(fd);
}

void RecordNextMetafileInFile(int fd, uint64_t offset)
{
    tNextFileFd = fd;
    tNextFileOffset = offset;
}

bool MetafileIsInFile(HMETAFILE hmf)
{
    std::shared_ptr<Metafile> metafile = FindAs<Metafile>(hmf, Kind::kMetafile);
    return metafile && metafile->bytes.WholeInFile();
}

bool MetafileWasRecordedInFile(HMETAFILE hmf)
{
    std::shared_ptr<Metafile> metafile = FindAs<Metafile>(hmf, Kind::kMetafile);
    return metafile && metafile->bytes.fileFd >= 0;
}

bool FinishMetafileInFile(HMETAFILE hmf)
{
    std::shared_ptr<Metafile> metafile = FindAs<Metafile>(hmf, Kind::kMetafile);
    if (!metafile) {
        errno = EINVAL;
        return false;
    }
    return metafile->bytes.FinishInFile();
}

