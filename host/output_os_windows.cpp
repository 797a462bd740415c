// Windows build: file identity from GetFileInformationByHandle (the volume's
// serial number and the file index), the file opened without access rights
// (folders too, by backup semantics); standard output set to binary mode; an
// SRW lock.
#include "host/output_os.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "host/file_system.h"
#include "host/wide_text_windows.h"
#include "platform/win32.h"

namespace {

SRWLOCK outputFilesLock = SRWLOCK_INIT;

// The file at path, opened with no access rights (a folder too).
HANDLE OpenWithoutAccess(const std::string &path)
{
    return CreateFileW(WideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool HandleFileId(HANDLE h, FileId *id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetFileInformationByHandle(h, &info))
        return false;
    id->volume = info.dwVolumeSerialNumber;
    id->file = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    return true;
}

} // namespace

bool PathFileId(const std::string &path, FileId *id)
{
    HANDLE h = OpenWithoutAccess(path);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = HandleFileId(h, id);
    CloseHandle(h);
    return ok;
}

bool IsDevice(const std::string &path)
{
    HANDLE h = OpenWithoutAccess(path);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    return type != FILE_TYPE_DISK && type != FILE_TYPE_UNKNOWN;
}

// The final path of what path reaches, links and junctions followed (the
// system's own resolution, which also sees the links of the file system it
// runs on), without the \\?\ prefix; empty when it cannot be opened.
static std::string FinalPath(const std::string &path)
{
    HANDLE h = OpenWithoutAccess(path);
    if (h == INVALID_HANDLE_VALUE)
        return std::string();
    std::wstring final(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, &final[0], (DWORD)final.size(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= final.size()) {
        final.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, &final[0], (DWORD)final.size(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(h);
    if (n == 0 || n >= final.size())
        return std::string();
    final.resize(n);
    if (final.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        final = L"\\\\" + final.substr(8);
    else if (final.compare(0, 4, L"\\\\?\\") == 0)
        final = final.substr(4);
    return Utf8FromWide(final);
}

bool LinkTarget(const std::string &path, std::string *target)
{
    const std::string final = FinalPath(path);
    if (final.empty() || AbsolutePathKey(final) == AbsolutePathKey(path))
        return false;
    *target = final;
    return true;
}

void CopyPermissions(const std::string &, const std::string &) {}

int OpenForWriting(const std::string &path) { return _wopen(WideFromUtf8(path).c_str(), _O_WRONLY | _O_BINARY); }

std::string AbsolutePathKey(const std::string &path)
{
    const std::wstring wide = WideFromUtf8(path);
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return FileNameKey(path);
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    full.resize(n);
    return FileNameKey(Utf8FromWide(full));
}

bool StandardOutputFileId(FileId *id) { return HandleFileId(GetStdHandle(STD_OUTPUT_HANDLE), id); }

int BinaryStandardOutput()
{
    fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    return _fileno(stdout);
}

void LockOutputFiles() { AcquireSRWLockExclusive(&outputFilesLock); }

void UnlockOutputFiles() { ReleaseSRWLockExclusive(&outputFilesLock); }
