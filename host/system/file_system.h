// Every file operation of the host, on UTF-8 paths. Natively the bytes are the
// name; on Windows every call converts the name to UTF-16 and uses the wide
// API, so that a name reaches the file system with all its characters
// (file_system_native.cpp, file_system_windows.cpp). Errors are the system's
// own (Windows: its error numbers and words), comparable with std::errc.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <system_error>
#include <vector>

// The calling thread's last error from the system (errno; on Windows
// GetLastError), with the system's own words as its message.
std::error_code LastSystemError();

// --- What stands at a path ---

// What stands at path, a link not followed (a link is kPathOther).
enum PathKind { kPathMissing, kPathFile, kPathFolder, kPathOther };
PathKind KindOfPath(const std::string &path, std::error_code *ec);

// True when path is a folder, a link followed.
bool IsFolder(const std::string &path);

// True when path names an existing file that is neither a regular file nor a
// folder (a device, a FIFO), which is written straight into.
bool IsDevice(const std::string &path);

// The size of the file at path (a link followed); false when it cannot be had.
bool FileSizeOf(const std::string &path, uint64_t *size);

// Where a link at path leads: natively the link's own text, made relative to
// the link's folder; on Windows the system's final path (links and junctions
// followed). False when path is not a link.
bool LinkTarget(const std::string &path, std::string *target);

// --- Listing a folder ---

// One entry of a folder: its name, and a link followed to a file (kPathFile)
// but not to a folder (kPathOther), so that no walk over folders can loop.
struct FolderEntry {
    std::string name;
    PathKind kind = kPathOther;
};

// The entries of folder ("" is the current one) without "." and "..", sorted
// as the file system compares names (FileNameKey, then byte by byte). On
// Windows hidden and system files are left out, as cmd's dir leaves them out.
// False with *ec when the folder cannot be listed.
bool ListFolder(const std::string &folder, std::vector<FolderEntry> *entries, std::error_code *ec);

// The order of ListFolder (both builds' implementations sort with it).
bool NameBefore(const std::string &a, const std::string &b);

// --- Which file a path is ---

// A file's identity: device and inode natively, the volume's serial number and
// the file index on Windows.
struct FileId {
    uint64_t volume = 0, file = 0;
    bool operator<(const FileId &o) const { return volume != o.volume ? volume < o.volume : file < o.file; }
    bool operator==(const FileId &o) const { return volume == o.volume && file == o.file; }
};

// The file path names, links followed; false when nothing is there.
bool PathFileId(const std::string &path, FileId *id);

// The file standard output is open on; false when it cannot be told.
bool StandardOutputFileId(FileId *id);

// The name under which two file names are the same file: natively the name
// itself; on Windows its upper case, as the file system compares names
// without regard to case beyond ASCII too (Café.tif and CAFÉ.TIF are one).
std::string FileNameKey(const std::string &name);

// The path made absolute, its links resolved as far as it exists, in the form
// in which the file system compares names (FileNameKey on Windows).
std::string AbsolutePathKey(const std::string &path);

// --- Reading ---

// A file the host reads itself (the first bytes of a file it describes).
struct ReadOnlyFile {
    intptr_t handle = -1; // a descriptor, or a HANDLE; -1 when not open
    uint64_t size = 0;
};

// Opens path for reading. False with *error in the system's own words ("No
// such file or directory", "Is a directory", "Permission denied") when it
// cannot be opened or is not a regular file.
bool OpenReadOnlyFile(const std::string &path, ReadOnlyFile *file, std::string *error);

// Reads up to count bytes at offset into buffer; the bytes delivered (fewer at
// the end of the file, 0 on a failure).
size_t ReadFileAt(const ReadOnlyFile &file, uint64_t offset, void *buffer, size_t count);

void CloseReadOnlyFile(ReadOnlyFile *file);

// --- Writing ---

// A new, empty file made at path only if nothing is there, open for reading
// and writing; its descriptor, or -1 with errno (EEXIST when the name is
// taken). On Windows it is shared for deletion, so that an interrupt may
// remove it while it is being written.
int CreateNewFile(const std::string &path);

// An existing device or FIFO opened for writing; -1 with errno.
int OpenForWriting(const std::string &path);

// Standard output as a descriptor that passes bytes unchanged (binary mode on
// Windows).
int BinaryStandardOutput();

bool RemoveFile(const std::string &path, std::error_code *ec);
// Renames from over to, replacing a file there.
bool RenameFile(const std::string &from, const std::string &to, std::error_code *ec);
// Renames from to to only if nothing stands at to, in one step (natively
// renameat2 with RENAME_NOREPLACE, or a link and an unlink where the file
// system lacks it; on Windows MoveFileExW without MOVEFILE_REPLACE_EXISTING);
// fails with file_exists when something does.
bool RenameNoReplace(const std::string &from, const std::string &to, std::error_code *ec);
// A new file without a name in folder ("" is the current one), open for
// reading and writing, that is gone when closed unless NameUnnamedFile names
// it; -1 with errno where there are no such files (Windows, a file system
// without them).
int CreateUnnamedFile(const std::string &folder);
// Gives the unnamed file fd the name path, only if nothing is there; false
// with errno (EEXIST when the name is taken).
bool NameUnnamedFile(int fd, const std::string &path);

// A second name for existing; fails with file_exists when newName is taken.
bool MakeHardLink(const std::string &existing, const std::string &newName, std::error_code *ec);
// A copy of from at to; fails with file_exists when to is taken.
bool CopyToNewFile(const std::string &from, const std::string &to, std::error_code *ec);

// Gives the file to the permissions of the regular file from, when there is
// one (natively; Windows keeps its own attributes).
void CopyPermissions(const std::string &from, const std::string &to);

// Makes the folder dir and any missing folders above it; true when dir is a
// folder afterwards (a link to one counts). file_exists when something that
// is not a folder stands at dir.
bool MakeFolders(const std::string &dir, std::error_code *ec);

// --- The filter's request ---

// The name to put in the filter's request, whose file name is a string of the
// ANSI code page: natively path itself. On Windows the path in that code page
// when every character converts exactly, else the file's short (8.3) name when
// that converts exactly; false with *error (without the path) when neither
// does.
bool FilterPathOf(const std::string &path, std::string *filterPath, std::string *error);
