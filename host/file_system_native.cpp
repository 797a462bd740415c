// Native file operations: a name is its bytes, handed to POSIX and
// std::filesystem as they are.
#include "host/file_system.h"

#include <errno.h>
#include <fcntl.h>

#include <filesystem>

namespace fs = std::filesystem;

// O_EXCL together with O_CREAT makes the check and the creation one step, so two callers racing
// for a name cannot both get it: the later one gets -1 with EEXIST.
int CreateNewFile(const std::string &path) { return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666); }

bool OpenForReading(const std::string &path, std::ifstream *in)
{
    in->open(path, std::ios::binary);
    return in->is_open();
}

std::error_code LastSystemError() { return std::error_code(errno, std::generic_category()); }

PathKind KindOfPath(const std::string &path, std::error_code *ec)
{
    fs::file_status status = fs::symlink_status(path, *ec);
    // An error other than absence also ends here, so kPathMissing alone does not prove that the
    // name is free; *ec has to be looked at too.
    if (*ec || !fs::exists(status))
        return kPathMissing;
    if (fs::is_directory(status))
        return kPathFolder;
    return fs::is_regular_file(status) ? kPathFile : kPathOther;
}

bool FileSizeOf(const std::string &path, uint64_t *size)
{
    // On failure file_size gives the largest uintmax_t, so *size means something just when the
    // result is true.
    std::error_code ec;
    *size = fs::file_size(path, ec);
    return !ec;
}

bool RemoveFile(const std::string &path, std::error_code *ec) { return fs::remove(path, *ec); }

bool RenameFile(const std::string &from, const std::string &to, std::error_code *ec)
{
    fs::rename(from, to, *ec);
    return !*ec;
}

bool MakeHardLink(const std::string &existing, const std::string &newName, std::error_code *ec)
{
    fs::create_hard_link(existing, newName, *ec);
    return !*ec;
}

bool CopyToNewFile(const std::string &from, const std::string &to, std::error_code *ec)
{
    // With copy_options::none an existing target is an error, neither replaced nor skipped.
    return fs::copy_file(from, to, fs::copy_options::none, *ec);
}

bool MakeFolders(const std::string &dir, std::error_code *ec)
{
    ec->clear();
    // exists and is_directory follow links, so a link to a folder passes on to create_directories.
    if (fs::exists(dir, *ec) && !fs::is_directory(dir, *ec)) {
        *ec = std::make_error_code(std::errc::file_exists);
        return false;
    }
    fs::create_directories(dir, *ec);
    // The second test of *ec keeps an error of is_directory itself from being overwritten with
    // not_a_directory.
    if (!*ec && !fs::is_directory(dir, *ec) && !*ec)
        *ec = std::make_error_code(std::errc::not_a_directory);
    return !*ec;
}

std::string FileNameKey(const std::string &name) { return name; }

bool FilterPathOf(const std::string &path, std::string *filterPath, std::string *)
{
    *filterPath = path;
    return true;
}
