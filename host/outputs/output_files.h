// Puts the files of one conversion in place together. Each is first written to
// a fresh temporary file of its own beside its path; only when every one is
// written are they renamed over their paths. A file that stood at a path is
// kept aside until all are in place, so a failure at any point leaves every
// path as it was before the call and no temporary file behind.
// A path that is a symbolic link is written through: the temporary goes beside
// the link's final target and is renamed over it, so the link stays. A path
// that is a device, a FIFO or "-" (standard output) is written straight into,
// after the temporaries are written and before any is renamed.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

struct OutputFile {
    std::string path; // "-": standard output
    std::vector<uint8_t> bytes;
    // When set, writes the file's content into fd in place of bytes: a
    // metafile goes to disk straight from its handle. fd is the new temporary
    // file (open for reading and writing, so that a writer may map it), or the
    // device or standard output written straight into. False when it cannot.
    std::function<bool(int fd)> write;
    // When not -1: an unnamed file (CreateUnnamedOutputFile) that already
    // holds the whole content; it is named as the temporary instead of a new
    // one being written, and stays the caller's to close. Where it cannot be
    // named, write or bytes make the temporary as usual.
    int filledFd = -1;
    // Nothing stood at the path when the command looked (CheckOutputPath):
    // the output is put in place only if nothing stands there yet, so a file
    // that appeared meanwhile is never replaced (the outputs then fail).
    bool onlyIfMissing = false;
};

// An unnamed file on the file system that path's temporary would be made on,
// open for reading and writing, that is gone when closed unless
// WriteOutputFiles names it (OutputFile::filledFd); -1 when path is written
// straight (a device, a FIFO, standard output) or no such file can be made
// there (Windows, a file system without them).
int CreateUnnamedOutputFile(const std::string &path);

// False with *error ("PATH: reason") when any output cannot be put in place,
// or when an interrupt (host/outputs/interrupt.h) came before they were.
bool WriteOutputFiles(const std::vector<OutputFile> &outputs, std::string *error);

// Whether an output could be put at path now: it is no folder, and an empty
// file can be made beside its target as WriteOutputFiles makes a temporary
// (one is made and removed). False with *error ("PATH: reason"). For what is
// written only at the end of a long run (the batch's report), so that a path
// that cannot be had fails before any work.
bool ProbeOutputFile(const std::string &path, std::string *error);

// What makes a command's outputs unusable before anything is written: an
// output that names one of the inputs (however reached: the same path, a hard
// link, a symbolic link; standard output open on it), or two outputs naming
// one file. Empty when there is nothing.
std::string OutputNamingProblem(const std::vector<std::string> &inputs, const std::vector<std::string> &outputs);

// Removes every temporary and kept-aside file of the outputs now being written
// and ends the process with status at once (a second interrupt). Outputs being
// renamed into place are let finish first, so each conversion stays all or
// nothing.
[[noreturn]] void AbandonOutputFiles(int status);
