// Writing a metafile natively: the header, then the metafile's bytes written to
// the file piece by piece from the recorder's own storage, so the save holds
// no second copy of the metafile and every byte passes through write(); or,
// better, the metafile recorded into its file as the import goes, so that
// only the header is left to write.
#include <errno.h>
#include <unistd.h>

#include "host/import_file.h"
#include "platform/portable/testing.h"

bool WriteMetafile(HMETAFILE metafile, const uint8_t *header, size_t headerBytes, int fd)
{
    while (headerBytes > 0) {
        ssize_t n = write(fd, header, headerBytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        header += n;
        headerBytes -= (size_t)n;
    }
    return WriteMetaFileBitsToFile(metafile, fd);
}

void RecordNextMetafileInto(int fd) { RecordNextMetafileInFile(fd, kPlaceableHeaderBytes); }

bool CompleteRecordedMetafile(HMETAFILE metafile, const uint8_t *header, size_t headerBytes, int fd)
{
    if (headerBytes != kPlaceableHeaderBytes || !MetafileIsInFile(metafile))
        return false;
    for (size_t done = 0; done < headerBytes;) {
        ssize_t n = pwrite(fd, header + done, headerBytes - done, (off_t)done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}
