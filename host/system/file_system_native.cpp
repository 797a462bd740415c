// Native file operations: a name is its bytes, handed to POSIX and
// std::filesystem as they are. A file's identity is its device and inode; the
// reader opens without following a FIFO into a wait and reads with pread.
#include "host/system/file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// An inode number is unique only within its device, so both make up the identity.
FileId IdOf(const struct stat &st)
{
    FileId id;
    id.volume = (uint64_t)st.st_dev;
    id.file = (uint64_t)st.st_ino;
    return id;
}

// What a file that is not a regular one is, in words.
const char *KindOfNode(mode_t mode)
{
    // Folders get their own message in OpenReadOnlyFile, so they do not reach this function.
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a plain file";
}

} // namespace

// Later calls may overwrite errno, so this has to run right after the call that failed.
std::error_code LastSystemError() { return std::error_code(errno, std::generic_category()); }

PathKind KindOfPath(const std::string &path, std::error_code *ec)
{
    // symlink_status looks at the link itself, so a link to a folder ends as kPathOther, not
    // kPathFolder.
    fs::file_status status = fs::symlink_status(path, *ec);
    if (*ec || !fs::exists(status))
        return kPathMissing;
    if (fs::is_directory(status))
        return kPathFolder;
    return fs::is_regular_file(status) ? kPathFile : kPathOther;
}

bool IsFolder(const std::string &path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool IsDevice(const std::string &path)
{
    struct stat st;
    // stat follows links, so a link to a device counts as one. A path that stat cannot reach is no
    // device.
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool FileSizeOf(const std::string &path, uint64_t *size)
{
    std::error_code ec;
    *size = fs::file_size(path, ec);
    // On failure file_size has returned the largest value, so *size means something only when this
    // is true.
    return !ec;
}

bool LinkTarget(const std::string &path, std::string *target)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    // Some links, such as those in /proc, report a size of 0, hence PATH_MAX. The extra byte tells
    // a whole text from a cut one: a 5-byte link gets 6 bytes, and a readlink that fills all 6
    // means the link grew after lstat.
    std::vector<char> text((size_t)(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = readlink(path.c_str(), text.data(), text.size());
    if (n < 0 || (size_t)n >= text.size())
        return false;
    // readlink writes no terminating zero, so n gives the length. A link /a/b/l with the text ../c
    // yields /a/b/../c, which is not normalised.
    fs::path link(std::string(text.data(), (size_t)n));
    *target = link.is_absolute() ? link.string() : (fs::path(path).parent_path() / link).string();
    return true;
}

// Bytes compare as unsigned values: "B" (0x42) comes before "a" (0x61), and UTF-8 letters beyond
// ASCII come after both.
bool NameBefore(const std::string &a, const std::string &b) { return a < b; }

bool ListFolder(const std::string &folder, std::vector<FolderEntry> *entries, std::error_code *ec)
{
    entries->clear();
    ec->clear();
    fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), *ec), end;
    for (; !*ec && it != end; it.increment(*ec)) {
        FolderEntry entry;
        entry.name = it->path().filename().string();
        // Errors about a single entry go here and not into *ec, so an entry that cannot be
        // examined stays kPathOther and the listing goes on.
        std::error_code kind;
        const bool link = it->is_symlink(kind);
        // is_directory follows links, so the link flag has to be asked for separately to tell a
        // real folder from a link to one.
        if (it->is_directory(kind))
            entry.kind = link ? kPathOther : kPathFolder;
        else if (it->is_regular_file(kind))
            entry.kind = kPathFile;
        entries->push_back(entry);
    }
    // entries then holds what was read before the error, unsorted.
    if (*ec)
        return false;
    std::sort(entries->begin(), entries->end(),
              [](const FolderEntry &a, const FolderEntry &b) { return NameBefore(a.name, b.name); });
    return true;
}

bool PathFileId(const std::string &path, FileId *id)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    *id = IdOf(st);
    return true;
}

bool StandardOutputFileId(FileId *id)
{
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0)
        return false;
    *id = IdOf(st);
    return true;
}

std::string FileNameKey(const std::string &name) { return name; }

std::string AbsolutePathKey(const std::string &path)
{
    std::error_code ec;
    // weakly_canonical resolves the part that exists and tidies the rest as text, so a file not
    // yet made has a key too.
    return fs::weakly_canonical(fs::absolute(path, ec), ec).string();
}

bool OpenReadOnlyFile(const std::string &path, ReadOnlyFile *file, std::string *error)
{
    *file = ReadOnlyFile();
    int fd;
    do {
        // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a
        // terminal from becoming the controlling one. The kind is checked afterwards on the
        // descriptor, so the file checked is the file read.
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = LastSystemError().message();
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *error = LastSystemError().message();
        // The message is made before this, as close may change errno.
        close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory).message()
                                     : std::string(KindOfNode(st.st_mode)) + ", not a regular file";
        close(fd);
        return false;
    }
    file->handle = fd;
    file->size = (uint64_t)st.st_size;
    return true;
}

// pread takes its own offset and leaves the descriptor's position alone. It may deliver less than
// asked, so the loop goes on until count is reached, the file ends or an error comes; bytes read
// before an error still count.
size_t ReadFileAt(const ReadOnlyFile &file, uint64_t offset, void *buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t got = pread((int)file.handle, (char *)buffer + done, count - done, (off_t)(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += (size_t)got;
    }
    return done;
}

void CloseReadOnlyFile(ReadOnlyFile *file)
{
    if (file->handle >= 0)
        close((int)file->handle);
    *file = ReadOnlyFile();
}

// O_EXCL also refuses a link at path, even one that leads nowhere. The umask reduces 0666.
int CreateNewFile(const std::string &path) { return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666); }

int CreateUnnamedFile(const std::string &folder)
{
    // O_EXCL is left out on purpose: with O_TMPFILE it would forbid linkat from naming the file
    // later.
    return open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

bool NameUnnamedFile(int fd, const std::string &path)
{
    // Through /proc, as linking a descriptor by itself (AT_EMPTY_PATH) takes a
    // privilege; without /proc that is the one way left.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // The /proc entry is itself a link, so AT_SYMLINK_FOLLOW is needed to reach the open file.
    // linkat does not replace an existing name.
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    // ENOENT may mean that /proc is not mounted; other errors, EEXIST among them, go to the caller
    // in errno.
    if (errno != ENOENT)
        return false;
    return linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

int OpenForWriting(const std::string &path) { return open(path.c_str(), O_WRONLY); }

int BinaryStandardOutput() { return STDOUT_FILENO; }

// When nothing stands at path, remove gives false with *ec clear, so false alone does not mean an
// error.
bool RemoveFile(const std::string &path, std::error_code *ec) { return fs::remove(path, *ec); }

bool RenameFile(const std::string &from, const std::string &to, std::error_code *ec)
{
    fs::rename(from, to, *ec);
    return !*ec;
}

bool RenameNoReplace(const std::string &from, const std::string &to, std::error_code *ec)
{
    ec->clear();
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL comes from a file system without the flag, ENOSYS from a kernel without the call.
    // Other errors, such as a taken name, are final.
    if (errno != EINVAL && errno != ENOSYS) {
        *ec = std::error_code(errno, std::generic_category());
        return false;
    }
    // A file system without the flag: a second name made only if none is
    // there, then the first removed.
    if (link(from.c_str(), to.c_str()) != 0) {
        *ec = std::error_code(errno, std::generic_category());
        return false;
    }
    (void)unlink(from.c_str());
    // The result of unlink is not looked at: the file already stands at to, and from would remain
    // as a second name.
    return true;
}

bool MakeHardLink(const std::string &existing, const std::string &newName, std::error_code *ec)
{
    fs::create_hard_link(existing, newName, *ec);
    return !*ec;
}

bool CopyToNewFile(const std::string &from, const std::string &to, std::error_code *ec)
{
    return fs::copy_file(from, to, fs::copy_options::none, *ec);
}

void CopyPermissions(const std::string &from, const std::string &to)
{
    struct stat st;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    // If from is missing or a device, to keeps the permissions it has.
    if (stat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        (void)chmod(to.c_str(), st.st_mode & 07777);
}

bool MakeFolders(const std::string &dir, std::error_code *ec)
{
    ec->clear();
    // Both tests follow links, so a link to a folder passes on to create_directories.
    if (fs::exists(dir, *ec) && !fs::is_directory(dir, *ec)) {
        *ec = std::make_error_code(std::errc::file_exists);
        return false;
    }
    fs::create_directories(dir, *ec);
    // The second !*ec keeps an error set by is_directory itself from being replaced by
    // not_a_directory.
    if (!*ec && !fs::is_directory(dir, *ec) && !*ec)
        *ec = std::make_error_code(std::errc::not_a_directory);
    return !*ec;
}

bool FilterPathOf(const std::string &path, std::string *filterPath, std::string *)
{
    *filterPath = path;
    return true;
}
