// Windows: CreateFileA as the filter opens the file, the system's message for
// a failure (FormatMessage), GetFileSizeEx, and ReadFile at an offset.
#include "host/read_only_file.h"

#include <windows.h>

namespace {

// The system's message for an error code, without its closing period and line end.
std::string SystemMessage(DWORD code)
{
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    std::string message(text, n);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' ' ||
                                message.back() == '.'))
        message.pop_back();
    return message.empty() ? "system error " + std::to_string(code) : message;
}

} // namespace

bool OpenReadOnlyFile(const std::string &path, ReadOnlyFile *file, std::string *error)
{
    *file = ReadOnlyFile();
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = SystemMessage(GetLastError());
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
        uint64_t where = offset + done;
        at.Offset = (DWORD)where;
        at.OffsetHigh = (DWORD)(where >> 32);
        DWORD chunk = count - done > 0x40000000u ? 0x40000000u : (DWORD)(count - done);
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
