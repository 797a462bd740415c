// Windows: the file opened by its UTF-16 name (CreateFileW), the system's
// words for a failure, GetFileSizeEx, and ReadFile at an offset.
#include "host/read_only_file.h"

#include "host/file_system.h"
#include "host/wide_text_windows.h"
#include "platform/win32.h"

// Opens a disk file, keeps its handle and size in ReadOnlyFile, and serves reads at absolute
// offsets until it is closed. The handle is stored only after the type and size checks pass, so a
// failed open leaves nothing to close. While it is open, others may read the file but not open it
// for writing.
bool OpenReadOnlyFile(const std::string &path, ReadOnlyFile *file, std::string *error)
{
    *file = ReadOnlyFile();
    HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = LastSystemError().message();
        return false;
    }
    LARGE_INTEGER size;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
        *error = "not a regular file";
        CloseHandle(h);
        return false;
    }
    file->handle = (intptr_t)h;
    file->size = (uint64_t)size.QuadPart;
    return true;
}

size_t ReadFileAt(const ReadOnlyFile &file, uint64_t offset, void *buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        OVERLAPPED at = {};
        const uint64_t where = offset + done;
        // The offset is passed as two 32-bit halves: 0x100000010 becomes OffsetHigh 1 and Offset
        // 0x10.
        at.Offset = (DWORD)where;
        at.OffsetHigh = (DWORD)(where >> 32);
        // ReadFile takes a 32-bit count, so a 3 GiB request goes out as pieces of at most 1 GiB.
        const DWORD chunk = count - done > 0x40000000u ? 0x40000000u : (DWORD)(count - done);
        DWORD got = 0;
        if (!ReadFile((HANDLE)file.handle, (char *)buffer + done, chunk, &got, &at) || got == 0)
            break;
        done += got;
    }
    return done;
}

void CloseReadOnlyFile(ReadOnlyFile *file)
{
    if (file->handle != -1)
        CloseHandle((HANDLE)file->handle);
    *file = ReadOnlyFile();
}
