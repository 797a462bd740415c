// Windows file operations: every name converted from UTF-8 to UTF-16 and
// handed to the wide API, so that no character is lost to the ANSI code page.
// Errors carry the system's error number; their words come from
// FormatMessageW, in UTF-8 like every other text of the host.
#include "host/file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <vector>

#include "host/wide_text_windows.h"
#include "platform/win32.h"

namespace {

// The system's error numbers, with its own words in UTF-8 and the standard
// conditions (file_exists, no_such_file_or_directory, ...) of the runtime's
// system category.
class WindowsErrors : public std::error_category {
public:
    const char *name() const noexcept override { return "windows"; }
    // Borrowing the runtime's mapping lets an error of this category compare equal to a std::errc
    // value: ERROR_FILE_EXISTS, for instance, matches std::errc::file_exists.
    std::error_condition default_error_condition(int code) const noexcept override
    {
        return std::system_category().default_error_condition(code);
    }
    std::string message(int code) const override
    {
        // With ALLOCATE_BUFFER the system allocates the text and stores its address here, hence
        // the cast of &text below and the LocalFree afterwards. IGNORE_INSERTS leaves placeholders
        // such as %1 as they are, since no arguments are passed for them.
        wchar_t *text = nullptr;
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                           FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, (DWORD)code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
        std::string words = n > 0 ? Utf8FromWide(text, n) : std::string();
        if (text)
            LocalFree(text);
        // System messages usually end in a full stop and a line break; without them the words can
        // stand inside a longer sentence, as in FilterPathOf.
        while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                                  words.back() == '.'))
            words.pop_back();
        return words.empty() ? "error " + std::to_string(code) : words;
    }
};

// An error_code refers to its category by address, and categories are equal when they are the same
// object, so the errors made here share this one object.
const WindowsErrors windowsErrors;

// Takes the calling thread's last error, so it must run before another system call can replace
// that. The constant false lets a caller set *ec and return in one expression.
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

// For a link these are the attributes of the link itself, which KindOfPath relies on to recognise
// one.
bool Attributes(const std::string &path, WIN32_FILE_ATTRIBUTE_DATA *data)
{
    return GetFileAttributesExW(WideFromUtf8(path).c_str(), GetFileExInfoStandard, data) != 0;
}

// False also when the attributes cannot be read, so it does not mean that the name is free.
bool IsFolder(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    return Attributes(path, &data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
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
    if (wide.empty())
        return true;
    if (wide.size() > 0x7FFFFFFF)
        return false;
    // A UTF-8 ANSI code page takes neither flag nor the default-used report.
    const bool utf8 = GetACP() == CP_UTF8;
    // WC_NO_BEST_FIT_CHARS stops the conversion from choosing a similar-looking character, which
    // would name a different file; a character without an exact match then sets usedDefault. With
    // UTF-8, invalid UTF-16 makes the call fail instead.
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL *used = utf8 ? nullptr : &usedDefault;
    // The first call measures and the second, below, writes into a string of exactly that many
    // bytes. The length is passed explicitly, so n counts no terminating null.
    const int n = WideCharToMultiByte(CP_ACP, flags, wide.data(), (int)wide.size(), nullptr, 0, nullptr, used);
    if (n <= 0 || usedDefault)
        return false;
    ansi->assign((size_t)n, '\0');
    return WideCharToMultiByte(CP_ACP, flags, wide.data(), (int)wide.size(), &(*ansi)[0], n, nullptr, used) == n &&
           !usedDefault;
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
        // CreateFileW reports through GetLastError, but callers are promised errno, so the common
        // causes are translated and the rest become EIO.
        errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
                : error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
                : error == ERROR_ACCESS_DENIED ? EACCES
                : error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC
                : EIO;
        return -1;
    }
    // On success the descriptor owns the handle, and closing the descriptor closes both; on
    // failure the handle is still held here and must be closed. _O_BINARY keeps line ends from
    // being translated.
    int fd = _open_osfhandle((intptr_t)h, _O_RDWR | _O_BINARY);
    if (fd < 0)
        CloseHandle(h);
    return fd;
}

std::error_code LastSystemError() { return std::error_code((int)GetLastError(), windowsErrors); }

bool OpenForReading(const std::string &path, std::ifstream *in)
{
    in->open(WideFromUtf8(path).c_str(), std::ios::binary);
    return in->is_open();
}

PathKind KindOfPath(const std::string &path, std::error_code *ec)
{
    ec->clear();
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!Attributes(path, &data)) {
        const DWORD error = GetLastError();
        // A missing name is an ordinary answer and leaves *ec clear; other failures, such as
        // denied access, also return kPathMissing but set *ec.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            Fail(ec);
        return kPathMissing;
    }
    // Tested before the folder bit because a link to a folder carries both.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return kPathOther;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kPathFolder : kPathFile;
}

bool FileSizeOf(const std::string &path, uint64_t *size)
{
    // The size arrives in two 32-bit halves: a high half of 1 and a low half of 5 make 4294967301
    // bytes.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!Attributes(path, &data))
        return false;
    *size = ((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
    return true;
}

bool RemoveFile(const std::string &path, std::error_code *ec)
{
    return DeleteFileW(WideFromUtf8(path).c_str()) ? Succeed(ec) : Fail(ec);
}

bool RenameFile(const std::string &from, const std::string &to, std::error_code *ec)
{
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy
    // and a delete.
    return MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(), MOVEFILE_REPLACE_EXISTING)
               ? Succeed(ec)
               : Fail(ec);
}

bool MakeHardLink(const std::string &existing, const std::string &newName, std::error_code *ec)
{
    // CreateHardLinkW takes the new name first, the reverse of this function's order.
    return CreateHardLinkW(WideFromUtf8(newName).c_str(), WideFromUtf8(existing).c_str(), nullptr) ? Succeed(ec)
                                                                                                   : Fail(ec);
}

bool CopyToNewFile(const std::string &from, const std::string &to, std::error_code *ec)
{
    // TRUE makes the copy fail when the target exists.
    return CopyFileW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(), TRUE) ? Succeed(ec) : Fail(ec);
}

bool MakeFolders(const std::string &dir, std::error_code *ec)
{
    ec->clear();
    if (IsFolder(dir))
        return true;
    // The deepest folder is tried first and the path is climbed just as far as needed: for
    // C:\a\b\c with C:\a present, the call for C:\a\b succeeds and then c is made.
    if (CreateDirectoryW(WideFromUtf8(dir).c_str(), nullptr))
        return true;
    DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND) {
        // A folder above is missing: make it, then try again.
        const std::string parent = ParentOf(dir);
        // The parent must be shorter than dir or the recursion would not end: ParentOf gives C:
        // back for C: itself.
        if (parent.empty() || parent.size() >= dir.size())
            return Fail(ec);
        if (!MakeFolders(parent, ec))
            return false;
        if (CreateDirectoryW(WideFromUtf8(dir).c_str(), nullptr))
            return true;
        error = GetLastError();
    }
    // Someone else may have made the folder since the first check, which counts as success. The
    // error was saved beforehand because this lookup can change the thread's last error.
    if (IsFolder(dir))
        return true;
    *ec = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? std::make_error_code(std::errc::file_exists)
                                                                      : std::error_code((int)error, windowsErrors);
    return false;
}

std::string FileNameKey(const std::string &name)
{
    const std::wstring wide = WideFromUtf8(name);
    if (wide.empty())
        return name;
    std::wstring upper(wide.size(), L'\0');
    // The invariant locale keeps the key independent of the user's language settings.
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), (int)wide.size(), &upper[0],
                                (int)upper.size(), nullptr, nullptr, 0);
    // If the mapping fails the name is its own key, and comparison falls back to exact spelling.
    if (n <= 0)
        return name;
    upper.resize((size_t)n);
    return Utf8FromWide(upper);
}

bool FilterPathOf(const std::string &path, std::string *filterPath, std::string *error)
{
    const std::wstring wide = WideFromUtf8(path);
    if (AnsiFromWide(wide, filterPath))
        return true;
    std::vector<wchar_t> shortName(wide.size() + 1);
    DWORD n = GetShortPathNameW(wide.c_str(), shortName.data(), (DWORD)shortName.size());
    // On success n excludes the terminating null; when the buffer is too small it is the size
    // needed, null included. With 11 places, 10 means success, while 14 means growing to 14 and
    // asking again.
    if (n >= shortName.size()) {
        shortName.resize(n);
        n = GetShortPathNameW(wide.c_str(), shortName.data(), (DWORD)shortName.size());
    }
    // Saved at once, before the calls below can change it, and read just when the lookup failed.
    const DWORD lookup = n == 0 ? GetLastError() : ERROR_SUCCESS;
    // n is checked again because the second lookup may also fail or ask for more room.
    if (n > 0 && n < shortName.size() && AnsiFromWide(std::wstring(shortName.data(), n), filterPath))
        return true;
    const std::string page = "the ANSI code page (" + std::to_string(GetACP()) + ")";
    // A file that is not there is reported as such, since advice to rename it would mislead.
    if (lookup == ERROR_FILE_NOT_FOUND || lookup == ERROR_PATH_NOT_FOUND)
        *error = "cannot be opened: " + std::error_code((int)lookup, windowsErrors).message() +
                 " (the name has characters outside " + page + ")";
    else
        *error = "the name has characters outside " + page +
                 " and the file has no short name in it, so it cannot be handed to the filter; "
                 "rename the file or copy it to such a name";
    return false;
}
