// What writing outputs needs of the operating system beyond the C library and
// std::filesystem: which file a path or standard output is (device and inode
// natively, volume serial and file index on Windows), standard output as a
// binary descriptor, links, devices, and one process-wide lock. output_os_native.cpp and output_os_windows.cpp.
#pragma once

#include <stdint.h>

#include <string>

struct FileId {
    uint64_t volume = 0, file = 0;
    bool operator<(const FileId &o) const { return volume != o.volume ? volume < o.volume : file < o.file; }
    bool operator==(const FileId &o) const { return volume == o.volume && file == o.file; }
};

// The file path names, links followed; false when nothing is there.
bool PathFileId(const std::string &path, FileId *id);

// True when path names an existing file that is neither a regular file nor a
// folder (a device, a FIFO), which is written straight into.
bool IsDevice(const std::string &path);

// The path a symbolic link at path points to, made relative to the link's
// folder; false when path is not a link (on Windows links are left to the
// system: the link itself is the output).
bool LinkTarget(const std::string &path, std::string *target);

// Gives the file to the permissions of the regular file from, when there is
// one (natively; Windows keeps its own attributes).
void CopyPermissions(const std::string &from, const std::string &to);

// An existing device or FIFO opened for writing; -1 with errno.
int OpenForWriting(const std::string &path);

// The path made absolute, its links resolved as far as it exists, in the form
// in which the file system compares names (FileNameKey on Windows).
std::string AbsolutePathKey(const std::string &path);

// The file standard output is open on; false when it cannot be told.
bool StandardOutputFileId(FileId *id);

// Standard output as a descriptor that passes bytes unchanged (binary mode on
// Windows).
int BinaryStandardOutput();

// The lock of output_files.cpp's list of live files: a std::mutex natively, a
// slim reader/writer lock on Windows (whose toolchain's thread model has no
// std::mutex). Not recursive.
void LockOutputFiles();
void UnlockOutputFiles();
