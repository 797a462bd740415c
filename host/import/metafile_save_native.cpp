// Writing a metafile natively: the header, then the metafile's bytes written to
// the file piece by piece from the recorder's own storage, so the save holds
// no second copy of the metafile and every byte passes through write(); or,
// better, the metafile recorded into its file as the import goes, so that
// only the header is left to write; what that file refused is written there
// once more at the end, never into a second file.
#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include "host/import/import_file.h"
#include "platform/portable/testing.h"

namespace {

// n bytes written to fd at its position, whole; false when a write fails.
bool WriteWhole(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t done = write(fd, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        p += done;
        n -= (size_t)done;
    }
    return true;
}

} // namespace

bool WriteMetafile(HMETAFILE metafile, const uint8_t *header, size_t headerBytes, int fd)
{
    return WriteWhole(fd, header, headerBytes) && WriteMetaFileBitsToFile(metafile, fd);
}

void RecordNextMetafileInto(int fd) { RecordNextMetafileInFile(fd, kPlaceableHeaderBytes); }

RecordedMetafile CompleteRecordedMetafile(HMETAFILE metafile, const uint8_t *header, size_t headerBytes, int fd)
{
    if (headerBytes != kPlaceableHeaderBytes || !MetafileWasRecordedInFile(metafile))
        return kWriteItOut;
    if (!MetafileIsInFile(metafile) && !FinishMetafileInFile(metafile))
        return kRecordingRefused;
    return lseek(fd, 0, SEEK_SET) == 0 && WriteWhole(fd, header, headerBytes) ? kRecordedWhole : kRecordingRefused;
}

MappedMetafile::~MappedMetafile()
{
    if (base)
        munmap(base, length);
}

bool MapRecordedMetafile(HMETAFILE metafile, int fd, MappedMetafile *mapped)
{
    if (fd < 0 || !MetafileIsInFile(metafile))
        return false;
    const UINT size = GetMetaFileBitsEx(metafile, 0, NULL);
    if (size == 0)
        return false;
    const size_t length = kPlaceableHeaderBytes + (size_t)size;
    void *base = mmap(NULL, length, PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED)
        return false;
    mapped->base = base;
    mapped->length = length;
    mapped->data = static_cast<const uint8_t *>(base) + kPlaceableHeaderBytes;
    mapped->size = size;
    return true;
}
