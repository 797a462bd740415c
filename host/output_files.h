// Puts the files of one conversion in place together. Each is first written to
// a fresh temporary file of its own beside its path; only when every one is
// written are they renamed over their paths. A file that stood at a path is
// kept aside until all are in place, so a failure at any point leaves every
// path as it was before the call and no temporary file behind.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

struct OutputFile {
    std::string path;
    std::vector<uint8_t> bytes;
    // When set, writes the file's content into the new temporary file open as
    // fd (for reading and writing) in place of bytes: a metafile goes to disk
    // straight from its handle. False when it cannot.
    std::function<bool(int fd)> write;
};

// False with *error ("PATH: reason") when any output cannot be put in place.
bool WriteOutputFiles(const std::vector<OutputFile> &outputs, std::string *error);
