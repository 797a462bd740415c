// Native build: file identity from stat (device and inode); a std::mutex.
#include "host/output_os.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

namespace {

// Answers questions about files through the stat family and holds the process-wide output lock.
// stat follows links, so a link and its target yield the same id, while LinkTarget uses lstat to
// see the link itself. IdOf fills the id for both paths and standard output, so the two can be
// compared. The mutex is the only state kept between calls, and the thread that locks it must also
// unlock it.
std::mutex outputFilesLock;

FileId IdOf(const struct stat &st)
{
    FileId id;
    id.volume = (uint64_t)st.st_dev;
    id.file = (uint64_t)st.st_ino;
    return id;
}

} // namespace

bool PathFileId(const std::string &path, FileId *id)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    *id = IdOf(st);
    return true;
}

bool IsDevice(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool LinkTarget(const std::string &path, std::string *target)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    // One byte beyond the reported length: a 10-byte link gets 11, so a result that fills the
    // buffer may be cut short and is refused. A reported size of 0 falls back to PATH_MAX.
    std::vector<char> text((size_t)(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = readlink(path.c_str(), text.data(), text.size());
    if (n < 0 || (size_t)n >= text.size())
        return false;
    std::filesystem::path link(std::string(text.data(), (size_t)n));
    *target = link.is_absolute() ? link.string() : (std::filesystem::path(path).parent_path() / link).string();
    return true;
}

void CopyPermissions(const std::string &from, const std::string &to)
{
    struct stat st;
    // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
    // bits.
    if (stat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        (void)chmod(to.c_str(), st.st_mode & 07777);
}

int OpenForWriting(const std::string &path) { return open(path.c_str(), O_WRONLY); }

std::string AbsolutePathKey(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec).string();
}

bool StandardOutputFileId(FileId *id)
{
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0)
        return false;
    *id = IdOf(st);
    return true;
}

int BinaryStandardOutput() { return STDOUT_FILENO; }

void LockOutputFiles() { outputFilesLock.lock(); }

void UnlockOutputFiles() { outputFilesLock.unlock(); }
