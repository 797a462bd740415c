// A file opened by the host for its own reading of a TIFF file: the system's
// words when it cannot be opened, its size, and reads at absolute offsets that
// report what they delivered. read_only_file_native.cpp (POSIX) and
// read_only_file_windows.cpp (the Windows file API) implement it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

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
