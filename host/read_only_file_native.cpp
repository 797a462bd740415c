// POSIX: open(2) without following a FIFO into a wait, fstat for the size and
// the kind, pread for each read.
#include "host/read_only_file.h"

#include "host/file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a file that is not a regular one is, in words.
const char *KindOfNode(mode_t mode)
{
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

bool OpenReadOnlyFile(const std::string &path, ReadOnlyFile *file, std::string *error)
{
    *file = ReadOnlyFile();
    int fd;
    do {
        // O_NONBLOCK lets the open of a FIFO without a writer return at once, so the kind check
        // below can refuse it. O_NOCTTY keeps a terminal from becoming the controlling one.
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = LastSystemError().message();
        return false;
    }
    struct stat st;
    // Asks the descriptor, not the path, so kind and size belong to the file that will be read
    // even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        *error = LastSystemError().message();
        // Closed after the message is taken, because close may change errno.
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

size_t ReadFileAt(const ReadOnlyFile &file, uint64_t offset, void *buffer, size_t count)
{
    size_t done = 0;
    // pread may deliver less than asked: if 60 of 100 bytes arrive, the next turn asks for 40 at
    // offset + 60. An interrupted call is repeated; end of file or another error keeps what has
    // arrived.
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
    // The reset to -1 makes a second close harmless.
    if (file->handle >= 0)
        close((int)file->handle);
    *file = ReadOnlyFile();
}
