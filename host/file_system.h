// The file operations of the command, on UTF-8 paths. Natively the bytes are
// the name; on Windows every call converts the name to UTF-16 and uses the
// wide API, so that a name reaches the file system with all its characters
// (file_system_native.cpp, file_system_windows.cpp). Errors are the system's
// own (Windows: its error numbers and words), comparable with std::errc.
#pragma once

#include <stdint.h>

#include <fstream>
#include <string>
#include <system_error>

// A new, empty file made at path only if nothing is there, open for reading
// and writing; its descriptor, or -1 with errno (EEXIST when the name is
// taken).
int CreateNewFile(const std::string &path);

bool OpenForReading(const std::string &path, std::ifstream *in);

// The calling thread's last error from the system (errno; on Windows
// GetLastError), with the system's own words as its message.
std::error_code LastSystemError();

// What stands at path, a link not followed (a link is kPathOther).
enum PathKind { kPathMissing, kPathFile, kPathFolder, kPathOther };
PathKind KindOfPath(const std::string &path, std::error_code *ec);

// The size of the file at path (a link followed); false when it cannot be had.
bool FileSizeOf(const std::string &path, uint64_t *size);

bool RemoveFile(const std::string &path, std::error_code *ec);
// Renames from over to, replacing a file there.
bool RenameFile(const std::string &from, const std::string &to, std::error_code *ec);
// A second name for existing; fails with file_exists when newName is taken.
bool MakeHardLink(const std::string &existing, const std::string &newName, std::error_code *ec);
// A copy of from at to; fails with file_exists when to is taken.
bool CopyToNewFile(const std::string &from, const std::string &to, std::error_code *ec);

// Makes the folder dir and any missing folders above it; true when dir is a
// folder afterwards (a link to one counts). file_exists when something that
// is not a folder stands at dir.
bool MakeFolders(const std::string &dir, std::error_code *ec);

// The name under which two file names are the same file: natively the name
// itself; on Windows its upper case, as the file system compares names
// without regard to case beyond ASCII too (Café.tif and CAFÉ.TIF are one).
std::string FileNameKey(const std::string &name);

// The name to put in the filter's request, whose file name is a string of the
// ANSI code page: natively path itself. On Windows the path in that code page
// when every character converts exactly, else the file's short (8.3) name when
// that converts exactly; false with *error (without the path) when neither
// does.
bool FilterPathOf(const std::string &path, std::string *filterPath, std::string *error);
