// Writing a conversion's outputs all or nothing: unique temporary files beside
// the targets (created exclusively, so no existing file is ever opened), then
// renames; an existing target is kept under a second unique name (a hard link,
// or a copy where links are unavailable) so that a later failure can rename it
// back.
#include "host/output_files.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <system_error>

#include "host/file_system.h"

namespace {

const int kNameAttempts = 64;

// Candidate names beside path: path.<48 random bits><suffix>.
class UniqueNames {
public:
    UniqueNames()
    {
        // Conversions of the batch form run on several threads at once.
        static std::atomic<unsigned> counter{0};
        std::random_device device;
        random_.seed(((uint64_t)device() << 32) ^ (uint64_t)time(nullptr) ^ ((uint64_t)getpid() << 16) ^ ++counter);
    }
    std::string Next(const std::string &path, const char *suffix)
    {
        char tag[24];
        snprintf(tag, sizeof tag, ".%012llx", (unsigned long long)(random_() & 0xFFFFFFFFFFFFull));
        return path + tag + suffix;
    }

private:
    std::mt19937_64 random_;
};

// A name beside path that no file had when it was created; the file is made
// empty and opened for reading and writing (so that a writer may map it). -1
// (with errno) when no such name was found.
int CreateUniqueFile(const std::string &path, const char *suffix, std::string *name)
{
    UniqueNames names;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string candidate = names.Next(path, suffix);
        int fd = CreateNewFile(candidate);
        if (fd >= 0) {
            *name = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int fd, const std::vector<uint8_t> &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        size_t chunk = bytes.size() - done;
        if (chunk > (1u << 30))
            chunk = 1u << 30;
        long n = (long)write(fd, bytes.data() + done, (unsigned)chunk);
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

// Writes an output to a new temporary file beside its path; the name in *tmp.
bool WriteTemporary(const OutputFile &output, std::string *tmp, std::string *error)
{
    const std::string &path = output.path;
    int fd = CreateUniqueFile(path, ".tmp", tmp);
    if (fd < 0) {
        *error = path + ": cannot be written: " + strerror(errno);
        return false;
    }
    bool written = output.write ? output.write(fd) : WriteAll(fd, output.bytes);
    int writeErrno = errno;
    bool closed = close(fd) == 0;
    if (!written || !closed) {
        *error = path + ": cannot be written: " + strerror(written ? errno : writeErrno);
        std::error_code ec;
        RemoveFile(*tmp, &ec);
        return false;
    }
    return true;
}

// Keeps what stands at path (when anything does) under a new name beside it,
// while path itself stays as it is; *kept is empty when there was nothing to
// keep. A folder is not kept: the rename onto it fails on its own.
bool KeepExisting(const std::string &path, std::string *kept, std::string *error)
{
    kept->clear();
    std::error_code ec;
    const PathKind kind = KindOfPath(path, &ec);
    if (ec || kind == kPathMissing || kind == kPathFolder)
        return true;
    UniqueNames names;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = names.Next(path, ".keep");
        MakeHardLink(path, name, &ec);
        if (ec && ec != std::errc::file_exists && kind == kPathFile) {
            CopyToNewFile(path, name, &ec);
            if (ec && ec != std::errc::file_exists) {
                std::error_code ignored;
                RemoveFile(name, &ignored); // a copy cut short is ours, and half a file
            }
        }
        if (!ec) {
            *kept = name;
            return true;
        }
        if (ec != std::errc::file_exists)
            break;
    }
    *error = path + ": the file there cannot be kept aside: " + ec.message();
    return false;
}

struct Pending {
    std::string path, tmp, kept;
    bool placed = false;
};

// Undoes everything: temporary files removed, placed outputs replaced by what
// stood there before (or removed when nothing did), kept files renamed back.
void RollBack(std::vector<Pending> &pending)
{
    std::error_code ec;
    for (Pending &p : pending) {
        if (!p.tmp.empty() && !p.placed)
            RemoveFile(p.tmp, &ec);
        if (p.placed && p.kept.empty())
            RemoveFile(p.path, &ec);
        if (!p.kept.empty()) {
            if (p.placed)
                RenameFile(p.kept, p.path, &ec);
            else
                RemoveFile(p.kept, &ec);
        }
    }
}

} // namespace

bool WriteOutputFiles(const std::vector<OutputFile> &outputs, std::string *error)
{
    std::string message;
    std::vector<Pending> pending(outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        pending[i].path = outputs[i].path;
        if (!WriteTemporary(outputs[i], &pending[i].tmp, &message)) {
            pending[i].tmp.clear();
            RollBack(pending);
            *error = message;
            return false;
        }
    }
    for (Pending &p : pending) {
        if (!KeepExisting(p.path, &p.kept, &message)) {
            RollBack(pending);
            *error = message;
            return false;
        }
    }
    for (Pending &p : pending) {
        std::error_code ec;
        RenameFile(p.tmp, p.path, &ec);
        if (ec) {
            RollBack(pending);
            *error = p.path + ": cannot be put in place: " + ec.message();
            return false;
        }
        p.placed = true;
    }
    std::error_code ec;
    for (Pending &p : pending)
        if (!p.kept.empty())
            RemoveFile(p.kept, &ec);
    return true;
}
