// Writing a metafile on Windows: the file is mapped at its final size and
// GetMetaFileBitsEx writes the metafile straight into the mapping behind the
// header, so the save holds no second copy of the metafile in memory.
#include <io.h>
#include <string.h>

#include "host/import_file.h"

bool WriteMetafile(HMETAFILE metafile, const uint8_t *header, size_t headerBytes, int fd)
{
    const UINT size = GetMetaFileBitsEx(metafile, 0, nullptr);
    HANDLE file = (HANDLE)_get_osfhandle(fd);
    if (size == 0 || file == INVALID_HANDLE_VALUE)
        return false;
    const uint64_t total = (uint64_t)headerBytes + size;
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, (DWORD)(total >> 32), (DWORD)total, nullptr);
    if (!mapping)
        return false;
    bool ok = false;
    uint8_t *view = static_cast<uint8_t *>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, (SIZE_T)total));
    if (view) {
        if (headerBytes > 0)
            memcpy(view, header, headerBytes);
        ok = GetMetaFileBitsEx(metafile, size, view + headerBytes) == size;
        ok = UnmapViewOfFile(view) && ok;
    }
    ok = CloseHandle(mapping) && ok;
    return ok;
}
