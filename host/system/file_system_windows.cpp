// Windows file operations: every name converted from UTF-8 to UTF-16 and
// handed to the wide API, so that no character is lost to the ANSI code page.
// Errors carry the system's error number; their words come from
// FormatMessageW, in UTF-8 like every other text of the host. A file's
// identity comes from GetFileInformationByHandle (the volume's serial number
// and the file index), the file opened without access rights (folders too, by
// backup semantics).
#include "host/system/file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "host/system/wide_text_windows.h"
#include "platform/win32.h"

namespace {

// The system's error numbers, with its own words in UTF-8 and the standard
// conditions (file_exists, no_such_file_or_directory, ...) of the runtime's
// system category.
class WindowsErrors : public std::error_category {
public:
    const char *name() const noexcept override { return "windows"; }
    // Comparing a code with a std::errc value goes through here. Without the override a code would
    // match only conditions of this category, and a test against file_exists would fail.
    std::error_condition default_error_condition(int code) const noexcept override
    {
        return std::system_category().default_error_condition(code);
    }
    std::string message(int code) const override
    {
        wchar_t *text = nullptr;
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
        // in text, which is why a pointer to the pointer is passed; LocalFree releases it.
        // FORMAT_MESSAGE_IGNORE_INSERTS leaves placeholders such as %1 alone, as there are no
        // arguments for them.
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                           FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, (DWORD)code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
        std::string words = n > 0 ? Utf8FromWide(text, n) : std::string();
        if (text)
            LocalFree(text);
        // System messages usually end in a full stop and a line break; without them the words fit
        // into a longer sentence, as in FilterPathOf.
        while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                                  words.back() == '.'))
            words.pop_back();
        return words.empty() ? "error " + std::to_string(code) : words;
    }
};

// Error codes keep a pointer to their category, and categories compare by address, so the codes
// made here share this one object.
const WindowsErrors windowsErrors;

// Later system calls may replace the last error, so this must directly follow the call that
// failed. It returns false so that a caller can return its result.
bool Fail(std::error_code *ec)
{
    *ec = std::error_code((int)GetLastError(), windowsErrors);
    return false;
}

bool Succeed(std::error_code *ec)
{
    ec->clear();
    return true;
}

bool Attributes(const std::string &path, WIN32_FILE_ATTRIBUTE_DATA *data)
{
    // For a link this describes the link itself, which is how KindOfPath gets to see the reparse
    // point.
    return GetFileAttributesExW(WideFromUtf8(path).c_str(), GetFileExInfoStandard, data) != 0;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The folder above path; empty when there is none to make.
std::string ParentOf(const std::string &path)
{
    size_t end = path.size();
    while (end > 0 && IsSeparator(path[end - 1]))
        --end;
    while (end > 0 && !IsSeparator(path[end - 1]) && path[end - 1] != ':')
        --end;
    // The separators before the last name, but not those of a root (C:\ or \\server).
    while (end > 1 && IsSeparator(path[end - 1]) && path[end - 2] != ':' && !IsSeparator(path[end - 2]))
        --end;
    return path.substr(0, end);
}

// The path in the ANSI code page when every character converts exactly.
bool AnsiFromWide(const std::wstring &wide, std::string *ansi)
{
    ansi->clear();
    // WideCharToMultiByte treats a length of 0 as an error, so the empty string is answered here.
    if (wide.empty())
        return true;
    // The length is passed as an int below.
    if (wide.size() > 0x7FFFFFFF)
        return false;
    // A UTF-8 ANSI code page takes neither flag nor the default-used report.
    const bool utf8 = GetACP() == CP_UTF8;
    // WC_NO_BEST_FIT_CHARS stops the conversion from putting a similar letter in place of a
    // missing one, which would name another file. For UTF-8, WC_ERR_INVALID_CHARS makes an
    // unpaired surrogate fail.
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL *used = utf8 ? nullptr : &usedDefault;
    // The first call only measures. usedDefault becomes true when a character has no counterpart
    // in the code page and a default character would stand in for it.
    const int n = WideCharToMultiByte(CP_ACP, flags, wide.data(), (int)wide.size(), nullptr, 0, nullptr, used);
    if (n <= 0 || usedDefault)
        return false;
    ansi->assign((size_t)n, '\0');
    return WideCharToMultiByte(CP_ACP, flags, wide.data(), (int)wide.size(), &(*ansi)[0], n, nullptr, used) == n &&
           !usedDefault;
}

// The file at path, opened with no access rights (a folder too).
HANDLE OpenWithoutAccess(const std::string &path)
{
    // Access 0 is enough to ask for type, identity and final path. CreateFileW opens a folder only
    // with FILE_FLAG_BACKUP_SEMANTICS, and it follows links as FILE_FLAG_OPEN_REPARSE_POINT is not
    // given. The caller closes the handle.
    return CreateFileW(WideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool HandleFileId(HANDLE h, FileId *id)
{
    BY_HANDLE_FILE_INFORMATION info;
    // GetStdHandle can give null as well as INVALID_HANDLE_VALUE, so both are turned away.
    if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetFileInformationByHandle(h, &info))
        return false;
    id->volume = info.dwVolumeSerialNumber;
    // The index comes in two 32-bit halves: high 1 and low 2 make 0x100000002.
    id->file = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    return true;
}

// The final path of what path reaches, links and junctions followed (the
// system's own resolution, which also sees the links of the file system it
// runs on), without the \\?\ prefix; empty when it cannot be opened.
std::string FinalPath(const std::string &path)
{
    HANDLE h = OpenWithoutAccess(path);
    if (h == INVALID_HANDLE_VALUE)
        return std::string();
    std::wstring final(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, &final[0], (DWORD)final.size(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // A result below the buffer's size is the length without the terminating zero; a larger one is
    // the size needed, so the call is repeated with room for it.
    if (n >= final.size()) {
        final.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, &final[0], (DWORD)final.size(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(h);
    // 0 is a failure; a result still too large means the path grew between the two calls.
    if (n == 0 || n >= final.size())
        return std::string();
    final.resize(n);
    // The UNC form is tested first, as it begins with the shorter prefix too. \\?\UNC\server\share
    // becomes \\server\share, and \\?\C:\a becomes C:\a.
    if (final.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        final = L"\\\\" + final.substr(8);
    else if (final.compare(0, 4, L"\\\\?\\") == 0)
        final = final.substr(4);
    return Utf8FromWide(final);
}

} // namespace

int CreateNewFile(const std::string &path)
{
    // Shared for deletion, so that an interrupt may remove the file while it
    // is being written (it goes when the process ends).
    HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // The function reports through errno as the native one does, so the system's number is
        // translated; EEXIST tells the caller that the name is taken. Numbers without a match here
        // become EIO.
        errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
                : error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
                : error == ERROR_ACCESS_DENIED ? EACCES
                : error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC
                : EIO;
        return -1;
    }
    // On success the descriptor owns the handle, and closing the descriptor closes both; only a
    // failure leaves the handle to be closed here. _O_BINARY keeps line feeds from being expanded.
    int fd = _open_osfhandle((intptr_t)h, _O_RDWR | _O_BINARY);
    if (fd < 0)
        CloseHandle(h);
    return fd;
}

std::error_code LastSystemError() { return std::error_code((int)GetLastError(), windowsErrors); }

PathKind KindOfPath(const std::string &path, std::error_code *ec)
{
    ec->clear();
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!Attributes(path, &data)) {
        const DWORD error = GetLastError();
        // A missing name or a missing folder above it is an ordinary answer and leaves *ec clear.
        // Other errors, such as denied access, also return kPathMissing but set *ec, so a caller
        // has to look at both.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            Fail(ec);
        return kPathMissing;
    }
    // This comes before the folder test because a link to a folder and a junction carry the
    // directory attribute as well.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return kPathOther;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kPathFolder : kPathFile;
}

bool IsFolder(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A link to a folder has the directory attribute itself, so it counts without being followed.
    return Attributes(path, &data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsDevice(const std::string &path)
{
    HANDLE h = OpenWithoutAccess(path);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    // A folder reports FILE_TYPE_DISK as a file does, and NUL reports a character device.
    // FILE_TYPE_UNKNOWN is also what GetFileType returns on failure, so it does not count as a
    // device.
    return type != FILE_TYPE_DISK && type != FILE_TYPE_UNKNOWN;
}

bool FileSizeOf(const std::string &path, uint64_t *size)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!Attributes(path, &data))
        return false;
    *size = ((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
    return true;
}

bool LinkTarget(const std::string &path, std::string *target)
{
    const std::string final = FinalPath(path);
    // A link or junction followed on the way shows as a difference between the two paths. The keys
    // are in upper case, so a path typed in another case is not taken for a link.
    if (final.empty() || AbsolutePathKey(final) == AbsolutePathKey(path))
        return false;
    *target = final;
    return true;
}

bool NameBefore(const std::string &a, const std::string &b)
{
    const std::string ka = FileNameKey(a), kb = FileNameKey(b);
    // The bytes decide only between names with equal keys, such as a.tif and A.tif, so the order
    // of a listing does not depend on the order in which the system delivers it.
    return ka != kb ? ka < kb : a < b;
}

bool ListFolder(const std::string &folder, std::vector<FolderEntry> *entries, std::error_code *ec)
{
    entries->clear();
    ec->clear();
    // A bare drive must not get a separator: C:* lists the drive's current folder, C:\* its root.
    // The empty folder becomes *, and a becomes a\*.
    const bool separated = folder.empty() || IsSeparator(folder.back()) || folder.back() == ':';
    WIN32_FIND_DATAW found;
    // FindExInfoBasic leaves out the short names, which are not used here.
    HANDLE find = FindFirstFileExW(WideFromUtf8(folder + (separated ? "*" : "\\*")).c_str(), FindExInfoBasic,
                                   &found, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? true : Fail(ec); // a root with nothing in it
    do {
        FolderEntry entry;
        entry.name = Utf8FromWide(found.cFileName, wcslen(found.cFileName));
        const DWORD attributes = found.dwFileAttributes;
        // In a do loop, continue goes to the condition, so FindNextFileW still moves on past a
        // skipped entry.
        if (entry.name.empty() || entry.name == "." || entry.name == ".." ||
            (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0)
            continue;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            entry.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? kPathOther : kPathFolder;
        else
            entry.kind = kPathFile;
        entries->push_back(entry);
    } while (FindNextFileW(find, &found));
    // Kept before FindClose, which may change the last error. ERROR_NO_MORE_FILES is the normal
    // end; another number is put back with SetLastError so that Fail reports it.
    const DWORD end = GetLastError();
    FindClose(find);
    if (end != ERROR_NO_MORE_FILES) {
        SetLastError(end);
        return Fail(ec);
    }
    std::sort(entries->begin(), entries->end(),
              [](const FolderEntry &a, const FolderEntry &b) { return NameBefore(a.name, b.name); });
    return true;
}

bool PathFileId(const std::string &path, FileId *id)
{
    HANDLE h = OpenWithoutAccess(path);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // The open follows links, so a link and its target give the same identity.
    bool ok = HandleFileId(h, id);
    CloseHandle(h);
    return ok;
}

// The standard handle belongs to the process and is not closed here.
bool StandardOutputFileId(FileId *id) { return HandleFileId(GetStdHandle(STD_OUTPUT_HANDLE), id); }

std::string FileNameKey(const std::string &name)
{
    const std::wstring wide = WideFromUtf8(name);
    if (wide.empty())
        return name;
    std::wstring upper(wide.size(), L'\0');
    // The invariant locale gives the same key whatever the user's language. Plain upper-casing
    // maps one UTF-16 unit to one, so a buffer of the same length is enough. If the mapping fails,
    // the name itself serves as its key.
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), (int)wide.size(), &upper[0],
                                (int)upper.size(), nullptr, nullptr, 0);
    if (n <= 0)
        return name;
    upper.resize((size_t)n);
    return Utf8FromWide(upper);
}

std::string AbsolutePathKey(const std::string &path)
{
    const std::wstring wide = WideFromUtf8(path);
    // The measuring call counts the terminating zero and the second does not: for C:\a they give 5
    // and 4, hence the resize after it. The function works on the text alone, so the path need not
    // exist.
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return FileNameKey(path);
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    full.resize(n);
    return FileNameKey(Utf8FromWide(full));
}

bool OpenReadOnlyFile(const std::string &path, ReadOnlyFile *file, std::string *error)
{
    *file = ReadOnlyFile();
    // Sharing only for reading means that nobody can open the file for writing while it is held
    // here, and that the open fails if someone already has it open for writing.
    HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = LastSystemError().message();
        return false;
    }
    LARGE_INTEGER size;
    // This turns away devices and pipes, which have no fixed size or offsets to read at.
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
        // The OVERLAPPED structure carries the absolute offset in two halves, so the handle's own
        // position does not matter: offset 0x100000005 is Offset 5 and OffsetHigh 1.
        OVERLAPPED at = {};
        const uint64_t where = offset + done;
        at.Offset = (DWORD)where;
        at.OffsetHigh = (DWORD)(where >> 32);
        // ReadFile takes a 32-bit count, so a large read goes in pieces of at most 1 GiB; 2.5 GiB
        // takes three.
        const DWORD chunk = count - done > 0x40000000u ? 0x40000000u : (DWORD)(count - done);
        DWORD got = 0;
        // A read at the end of the file fails or delivers 0 bytes; both end the loop as an error
        // does, and the bytes so far are returned.
        if (!ReadFile((HANDLE)file.handle, (char *)buffer + done, chunk, &got, &at) || got == 0)
            break;
        done += got;
    }
    return done;
}

void CloseReadOnlyFile(ReadOnlyFile *file)
{
    // -1 is INVALID_HANDLE_VALUE. The reset afterwards makes a second close do nothing.
    if (file->handle != -1)
        CloseHandle((HANDLE)file->handle);
    *file = ReadOnlyFile();
}

// Without _O_CREAT a missing name fails instead of becoming a new file.
int OpenForWriting(const std::string &path) { return _wopen(WideFromUtf8(path).c_str(), _O_WRONLY | _O_BINARY); }

int BinaryStandardOutput()
{
    // Text printed earlier leaves the buffer first, so it keeps its place ahead of bytes written
    // to the descriptor and is still written in the old mode.
    fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    return _fileno(stdout);
}

bool RemoveFile(const std::string &path, std::error_code *ec)
{
    // DeleteFileW does not remove folders, and a missing file is a failure with *ec set.
    return DeleteFileW(WideFromUtf8(path).c_str()) ? Succeed(ec) : Fail(ec);
}

bool RenameFile(const std::string &from, const std::string &to, std::error_code *ec)
{
    // Without MOVEFILE_COPY_ALLOWED a move of a file to another volume fails instead of turning
    // into a copy.
    return MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(), MOVEFILE_REPLACE_EXISTING)
               ? Succeed(ec)
               : Fail(ec);
}

bool RenameNoReplace(const std::string &from, const std::string &to, std::error_code *ec)
{
    if (MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(), 0))
        return Succeed(ec);
    // Either of two numbers can report a taken name; both become the standard file_exists, so that
    // callers have one condition to test.
    const DWORD error = GetLastError();
    *ec = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? std::make_error_code(std::errc::file_exists)
                                                                      : std::error_code((int)error, windowsErrors);
    return false;
}

bool MakeHardLink(const std::string &existing, const std::string &newName, std::error_code *ec)
{
    // CreateHardLinkW takes the new name first, the reverse of this function's order.
    return CreateHardLinkW(WideFromUtf8(newName).c_str(), WideFromUtf8(existing).c_str(), nullptr) ? Succeed(ec)
                                                                                                   : Fail(ec);
}

bool CopyToNewFile(const std::string &from, const std::string &to, std::error_code *ec)
{
    // TRUE makes CopyFileW fail when the target exists.
    return CopyFileW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(), TRUE) ? Succeed(ec) : Fail(ec);
}

void CopyPermissions(const std::string &, const std::string &) {}

int CreateUnnamedFile(const std::string &)
{
    errno = ENOSYS;
    return -1;
}

bool NameUnnamedFile(int, const std::string &)
{
    errno = ENOSYS;
    return false;
}

bool MakeFolders(const std::string &dir, std::error_code *ec)
{
    ec->clear();
    if (IsFolder(dir))
        return true;
    if (CreateDirectoryW(WideFromUtf8(dir).c_str(), nullptr))
        return true;
    DWORD error = GetLastError();
    // With only C:\a present, C:\a\b\c fails here; the recursion makes C:\a\b, and the second
    // attempt makes c.
    if (error == ERROR_PATH_NOT_FOUND) {
        // A folder above is missing: make it, then try again.
        const std::string parent = ParentOf(dir);
        // A parent that is empty or no shorter than dir ends the recursion, as there is nothing
        // further up to make.
        if (parent.empty() || parent.size() >= dir.size())
            return Fail(ec);
        if (!MakeFolders(parent, ec))
            return false;
        if (CreateDirectoryW(WideFromUtf8(dir).c_str(), nullptr))
            return true;
        error = GetLastError();
    }
    // Another process may have made the folder in the meantime, which counts as success. If a file
    // stands there instead, the result is file_exists.
    if (IsFolder(dir))
        return true;
    *ec = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? std::make_error_code(std::errc::file_exists)
                                                                      : std::error_code((int)error, windowsErrors);
    return false;
}

bool FilterPathOf(const std::string &path, std::string *filterPath, std::string *error)
{
    const std::wstring wide = WideFromUtf8(path);
    if (AnsiFromWide(wide, filterPath))
        return true;
    std::vector<wchar_t> shortName(wide.size() + 1);
    DWORD n = GetShortPathNameW(wide.c_str(), shortName.data(), (DWORD)shortName.size());
    // As with the final path, a result that does not fit is the size needed, including the
    // terminating zero.
    if (n >= shortName.size()) {
        shortName.resize(n);
        n = GetShortPathNameW(wide.c_str(), shortName.data(), (DWORD)shortName.size());
    }
    // Kept at once, as the conversion below makes calls that may change the last error.
    const DWORD lookup = n == 0 ? GetLastError() : ERROR_SUCCESS;
    // On a volume without short names the long name can come back unchanged, so the result has to
    // pass the exact conversion as well.
    if (n > 0 && n < shortName.size() && AnsiFromWide(std::wstring(shortName.data(), n), filterPath))
        return true;
    const std::string page = "the ANSI code page (" + std::to_string(GetACP()) + ")";
    // The short name can only be looked up for a file that exists, so a missing file is reported
    // as such and not as one without a short name.
    if (lookup == ERROR_FILE_NOT_FOUND || lookup == ERROR_PATH_NOT_FOUND)
        *error = "cannot be opened: " + std::error_code((int)lookup, windowsErrors).message() +
                 " (the name has characters outside " + page + ")";
    else
        *error = "the name has characters outside " + page +
                 " and the file has no short name in it, so it cannot be handed to the filter; "
                 "rename the file or copy it to such a name";
    return false;
}
