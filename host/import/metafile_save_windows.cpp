// Writing a metafile on Windows. Into a file on a disk: the file is mapped at
// its final size and GetMetaFileBitsEx writes the metafile straight into the
// mapping behind the header, so the save holds no second copy of the metafile
// in memory. A page of the view that cannot be had (the volume filled up, the
// medium failed) raises an exception in that copy instead of a write error:
// the copy runs under the structured exception guard and such a fault fails
// the save. Into a device, a pipe, the console or a file open for writing only
// (standard output), which cannot be mapped: the bytes are taken into memory
// and written with WriteFile.
#include <errno.h>
#include <io.h>
#include <string.h>
#include <wchar.h>

#include <new>
#include <vector>

#include "filter/guard.h"
#include "host/import/import_file.h"

namespace {

struct ViewCopy {
    HMETAFILE metafile;
    const uint8_t *header;
    size_t headerBytes;
    UINT size;
    uint8_t *view;
    bool copied;
};

uint16_t CopyIntoView(void *p)
{
    ViewCopy *c = static_cast<ViewCopy *>(p);
    if (c->headerBytes > 0)
        memcpy(c->view, c->header, c->headerBytes);
    c->copied = GetMetaFileBitsEx(c->metafile, c->size, c->view + c->headerBytes) == c->size;
    return 0;
}

// errno for the caller's message, from the system's last error.
bool Failed()
{
    const DWORD error = GetLastError();
    errno = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC
            : error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA     ? EPIPE
            : error == ERROR_ACCESS_DENIED                               ? EACCES
                                                                         : EIO;
    return false;
}

// Whether the volume of file has less room than bytes: why a page of the view
// could not be had, most often.
bool VolumeIsShort(HANDLE file, uint64_t bytes)
{
    wchar_t path[MAX_PATH + 8];
    DWORD n = GetFinalPathNameByHandleW(file, path, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= MAX_PATH)
        return false;
    wchar_t *name = wcsrchr(path, L'\\');
    if (!name)
        return false;
    name[1] = 0;
    ULARGE_INTEGER available;
    return GetDiskFreeSpaceExW(path, &available, nullptr, nullptr) && available.QuadPart < bytes;
}

bool WriteBytes(HANDLE file, const uint8_t *bytes, size_t count)
{
    while (count > 0) {
        DWORD chunk = count > (1u << 20) ? (1u << 20) : (DWORD)count, written = 0;
        if (!WriteFile(file, bytes, chunk, &written, nullptr) || written == 0)
            return Failed();
        bytes += written;
        count -= written;
    }
    return true;
}

bool WriteInPieces(HMETAFILE metafile, const uint8_t *header, size_t headerBytes, UINT size, HANDLE file)
{
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return GetMetaFileBitsEx(metafile, size, bytes.data()) == size && WriteBytes(file, header, headerBytes) &&
           WriteBytes(file, bytes.data(), bytes.size());
}

} // namespace

bool WriteMetafile(HMETAFILE metafile, const uint8_t *header, size_t headerBytes, int fd)
{
    const UINT size = GetMetaFileBitsEx(metafile, 0, nullptr);
    HANDLE file = (HANDLE)_get_osfhandle(fd);
    if (size == 0 || file == INVALID_HANDLE_VALUE)
        return false;
    // Only an empty file is mapped (a new temporary file; standard output may
    // be a file with bytes before the metafile's place).
    LARGE_INTEGER length;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &length) || length.QuadPart != 0)
        return WriteInPieces(metafile, header, headerBytes, size, file);
    const uint64_t total = (uint64_t)headerBytes + size;
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, (DWORD)(total >> 32), (DWORD)total, nullptr);
    if (!mapping && GetLastError() == ERROR_ACCESS_DENIED) // open for writing only (standard output)
        return WriteInPieces(metafile, header, headerBytes, size, file);
    if (!mapping)
        return Failed();
    bool ok = false;
    uint8_t *view = static_cast<uint8_t *>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, (SIZE_T)total));
    if (view) {
        ViewCopy copy = {metafile, header, headerBytes, size, view, false};
        uint32_t exception = 0;
        ok = RunGuarded(&CopyIntoView, &copy, &exception) == 0 && exception == 0 && copy.copied;
        // A page that could not be had: on a volume that fills up, the space.
        if (exception != 0)
            errno = VolumeIsShort(file, total) ? ENOSPC : EIO;
        // Written back now, so that a failure to write the pages is seen here.
        ok = FlushViewOfFile(view, 0) && ok;
        ok = UnmapViewOfFile(view) && ok;
    }
    ok = CloseHandle(mapping) && ok;
    return ok;
}

// The module's metafiles are the system's own: recorded in memory and written
// out by WriteMetafile.
void RecordNextMetafileInto(int) {}

RecordedMetafile CompleteRecordedMetafile(HMETAFILE, const uint8_t *, size_t, int) { return kWriteItOut; }

MappedMetafile::~MappedMetafile() {}

bool MapRecordedMetafile(HMETAFILE, int, MappedMetafile *) { return false; }
