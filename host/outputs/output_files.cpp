// Writing a conversion's outputs all or nothing: unique temporary files beside
// the targets (created exclusively, so no existing file is ever opened), then
// renames; an existing target is kept under a second unique name (a hard link,
// or a copy where links are unavailable) so that a later failure can rename it
// back. Every temporary and kept name is listed while it exists, so that an
// interrupt that ends the process at once can remove them; the renames of one
// conversion run under the list's lock, so such an end never splits them.
#include "host/outputs/output_files.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <system_error>

#include "host/system/os.h"
#include "host/system/file_system.h"
#include "host/outputs/interrupt.h"
#include "host/system/path_names.h"

namespace {

const int kNameAttempts = 64;
// As the kernel's own limit on links followed in one lookup.
const int kMaxLinks = 40;

// Temporary and kept-aside files that exist now, by name.
struct LiveFiles {
    std::set<std::string> names;
};

struct HoldLiveFiles {
    HoldLiveFiles() { LockOutputFiles(); }
    ~HoldLiveFiles() { UnlockOutputFiles(); }
    HoldLiveFiles(const HoldLiveFiles &) = delete;
    HoldLiveFiles &operator=(const HoldLiveFiles &) = delete;
};

LiveFiles &Live()
{
    static LiveFiles *live = new LiveFiles; // never destroyed: an interrupt may come during exit
    return *live;
}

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

// Gives a file a name beside path that no file had: make(candidate) makes it
// there, or fails with errno (EEXIST when the name is taken, and another is
// tried). The name is listed as live; false (with errno) when none was found.
template <typename Make>
bool MakeUniqueFile(const std::string &path, const char *suffix, std::string *name, Make make)
{
    UniqueNames names;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string candidate = names.Next(path, suffix);
        HoldLiveFiles hold;
        if (make(candidate)) {
            Live().names.insert(candidate);
            *name = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

// A new, empty file under such a name, open for reading and writing (so that
// a writer may map it); -1 (with errno) when none was made.
int CreateUniqueFile(const std::string &path, const char *suffix, std::string *name)
{
    int fd = -1;
    MakeUniqueFile(path, suffix, name, [&](const std::string &candidate) {
        fd = CreateNewFile(candidate);
        return fd >= 0;
    });
    return fd;
}

// Removes a live file of ours; with the lock held by the caller when locked.
void RemoveLive(const std::string &name, bool locked = false)
{
    std::error_code ec;
    RemoveFile(name, &ec);
    if (locked) {
        Live().names.erase(name);
        return;
    }
    HoldLiveFiles hold;
    Live().names.erase(name);
}

bool WriteAll(int fd, const std::vector<uint8_t> &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        size_t chunk = bytes.size() - done;
        if (chunk > (1u << 30))
            chunk = 1u << 30;
        long n = (long)write(fd, bytes.data() + done, (unsigned)chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

bool WriteContent(const OutputFile &output, int fd)
{
    errno = 0;
    bool written = output.write ? output.write(fd) : WriteAll(fd, output.bytes);
    if (!written && errno == 0)
        errno = EIO;
    return written;
}

std::string Reason(int error) { return strerror(error ? error : EIO); }

// Where an output's bytes go: its path, or the final target of the symbolic
// links it names; straight when that is standard output or an existing file
// that is neither a regular file nor a folder (a device, a FIFO).
struct Target {
    std::string path;
    bool straight = false;
};

bool FindTarget(const std::string &path, Target *target, std::string *error)
{
    target->path = path;
    target->straight = path == "-";
    if (target->straight)
        return true;
    for (int links = 0;; ++links) {
        std::string next;
        if (!LinkTarget(target->path, &next)) {
            target->straight = IsDevice(target->path);
            return true;
        }
        if (links == kMaxLinks) {
            *error = path + ": cannot be written: " + Reason(ELOOP);
            return false;
        }
        target->path = next;
    }
}

// Writes an output to a new temporary file beside its target; the name in
// *tmp. A file that is replaced lends the new one its permissions.
bool WriteTemporary(const OutputFile &output, const std::string &target, std::string *tmp, std::string *error)
{
    if (output.filledFd >= 0 &&
        MakeUniqueFile(target, ".tmp", tmp, [&](const std::string &c) { return NameUnnamedFile(output.filledFd, c); })) {
        CopyPermissions(target, *tmp);
        return true;
    }
    int fd = CreateUniqueFile(target, ".tmp", tmp);
    if (fd < 0) {
        *error = output.path + ": cannot be written: " + Reason(errno);
        return false;
    }
    CopyPermissions(target, *tmp);
    bool written = WriteContent(output, fd);
    int writeErrno = errno;
    bool closed = close(fd) == 0;
    if (!written || !closed) {
        *error = output.path + ": cannot be written: " + Reason(written ? errno : writeErrno);
        RemoveLive(*tmp);
        return false;
    }
    return true;
}

// Writes an output straight into a device, a FIFO or standard output.
bool WriteStraight(const OutputFile &output, const std::string &target, std::string *error)
{
    const bool standardOutput = target == "-";
    int fd = standardOutput ? BinaryStandardOutput() : OpenForWriting(target);
    const std::string name = standardOutput ? "standard output" : output.path;
    if (fd < 0) {
        *error = name + ": cannot be written: " + Reason(errno);
        return false;
    }
    bool written = WriteContent(output, fd);
    int writeErrno = errno;
    bool closed = standardOutput || close(fd) == 0;
    if (!written || !closed) {
        *error = name + ": cannot be written: " + Reason(written ? errno : writeErrno);
        return false;
    }
    return true;
}

// Keeps what stands at path (when anything does) under a new live name beside
// it, while path itself stays as it is; *kept is empty when there was nothing
// to keep. A folder is not kept: the rename onto it fails on its own. Called
// with the live list locked.
bool KeepExisting(const std::string &path, std::string *kept, std::string *error)
{
    kept->clear();
    std::error_code ec;
    const PathKind kind = KindOfPath(path, &ec);
    if (kind == kPathMissing || kind == kPathFolder)
        return true;
    UniqueNames names;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = names.Next(path, ".keep");
        ec.clear();
        MakeHardLink(path, name, &ec);
        if (ec && ec != std::errc::file_exists && kind == kPathFile) {
            ec.clear();
            CopyToNewFile(path, name, &ec);
            if (ec && ec != std::errc::file_exists) {
                std::error_code ignored;
                RemoveFile(name, &ignored); // a copy cut short is ours, and half a file
            }
        }
        if (!ec) {
            Live().names.insert(name);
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
    std::string path, tmp, kept; // path: the target the temporary is renamed over
    bool onlyIfMissing = false;  // placed only where nothing stands (OutputFile::onlyIfMissing)
    bool placed = false;
};

// Undoes everything: temporary files removed, placed outputs replaced by what
// stood there before (or removed when nothing did), kept files renamed back.
void RollBack(std::vector<Pending> &pending, bool locked)
{
    std::error_code ec;
    for (Pending &p : pending) {
        if (!p.tmp.empty() && !p.placed)
            RemoveLive(p.tmp, locked);
        if (p.placed && p.kept.empty())
            RemoveFile(p.path, &ec);
        if (!p.kept.empty()) {
            if (p.placed)
                RenameFile(p.kept, p.path, &ec);
            else
                RemoveFile(p.kept, &ec);
            Live().names.erase(p.kept); // kept names exist only under the lock
        }
    }
}

// Keeps what stands at each target, renames the temporaries over them and
// removes what was kept; all or nothing, under the live list's lock.
bool PlaceTemporaries(std::vector<Pending> &pending, std::string *error)
{
    HoldLiveFiles hold;
    if (Interrupted()) {
        RollBack(pending, true);
        *error = "interrupted";
        return false;
    }
    for (Pending &p : pending) {
        if (!p.onlyIfMissing && !KeepExisting(p.path, &p.kept, error)) {
            RollBack(pending, true);
            return false;
        }
    }
    for (Pending &p : pending) {
        std::error_code ec;
        if (!(p.onlyIfMissing ? RenameNoReplace(p.tmp, p.path, &ec) : RenameFile(p.tmp, p.path, &ec))) {
            RollBack(pending, true);
            *error = p.path + ": cannot be put in place: " +
                     (p.onlyIfMissing && ec == std::errc::file_exists
                          ? "a file appeared there after the command looked; it is left as it is"
                          : ec.message());
            return false;
        }
        p.placed = true;
        Live().names.erase(p.tmp);
    }
    for (Pending &p : pending)
        if (!p.kept.empty())
            RemoveLive(p.kept, true);
    return true;
}

// What names a file for the naming checks: the file itself when it exists,
// else its path made absolute and free of links as far as it exists.
std::string FileKey(const std::string &path)
{
    FileId id;
    if (path == "-" ? StandardOutputFileId(&id) : PathFileId(path, &id))
        return "file " + std::to_string(id.volume) + ":" + std::to_string(id.file);
    // A link to nothing names the file it would make.
    Target target;
    std::string ignored;
    return "path " + AbsolutePathKey(FindTarget(path, &target, &ignored) ? target.path : path);
}

} // namespace

int CreateUnnamedOutputFile(const std::string &path)
{
    Target target;
    std::string error;
    if (!FindTarget(path, &target, &error) || target.straight)
        return -1;
    return CreateUnnamedFile(target.path.substr(0, FileNameStart(target.path, kHostPathStyle)));
}

bool WriteOutputFiles(const std::vector<OutputFile> &outputs, std::string *error)
{
    std::vector<Target> targets(outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i)
        if (!FindTarget(outputs[i].path, &targets[i], error))
            return false;
    std::vector<Pending> pending;
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (targets[i].straight)
            continue;
        pending.emplace_back();
        pending.back().path = targets[i].path;
        pending.back().onlyIfMissing = outputs[i].onlyIfMissing;
        if (!WriteTemporary(outputs[i], targets[i].path, &pending.back().tmp, error)) {
            pending.pop_back();
            RollBack(pending, false);
            return false;
        }
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (targets[i].straight && !WriteStraight(outputs[i], targets[i].path, error)) {
            RollBack(pending, false);
            return false;
        }
    }
    return PlaceTemporaries(pending, error);
}

bool ProbeOutputFile(const std::string &path, std::string *error)
{
    Target target;
    if (!FindTarget(path, &target, error))
        return false;
    if (target.straight)
        return true;
    if (IsFolder(target.path)) {
        *error = path + ": " + Reason(EISDIR);
        return false;
    }
    std::string tmp;
    const int fd = CreateUniqueFile(target.path, ".tmp", &tmp);
    if (fd < 0) {
        *error = path + ": " + Reason(errno);
        return false;
    }
    close(fd);
    RemoveLive(tmp);
    return true;
}

std::string OutputNamingProblem(const std::vector<std::string> &inputs, const std::vector<std::string> &outputs)
{
    std::map<std::string, size_t> inputKeys, outputKeys;
    for (size_t i = 0; i < inputs.size(); ++i)
        inputKeys.emplace(FileKey(inputs[i]), i);
    for (size_t i = 0; i < outputs.size(); ++i) {
        const std::string key = FileKey(outputs[i]);
        const std::string name = outputs[i] == "-" ? "standard output" : outputs[i];
        auto input = inputKeys.find(key);
        if (input != inputKeys.end())
            return name + " is the input file " + inputs[input->second] + "; it would be overwritten";
        auto placed = outputKeys.emplace(key, i);
        if (!placed.second)
            return outputs[placed.first->second] + " and " + name + " name one file; both outputs would be written to it";
    }
    return std::string();
}

void AbandonOutputFiles(int status)
{
    LockOutputFiles(); // held to the end: nothing new is made or renamed
    std::error_code ec;
    for (const std::string &name : Live().names)
        RemoveFile(name, &ec);
    fflush(stdout);
    _exit(status);
}
