// Native build: file identity from stat (device and inode); a std::mutex.
#include "host/output_os.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace {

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
