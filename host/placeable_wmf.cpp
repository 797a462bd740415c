// The placeable WMF file format: a 22-byte header (key, bounding box, units per
// inch, checksum) before the metafile's own bytes, so that viewers know the
// picture's size.
#include <limits.h>

#include "host/import_file.h"

namespace {

void PutU16(std::vector<uint8_t> *b, uint32_t v)
{
    b->push_back((uint8_t)v);
    b->push_back((uint8_t)(v >> 8));
}

} // namespace

bool MakePlaceableWmf(const std::vector<uint8_t> &metafile, const int32_t bounds[4], uint32_t unitsPerInch,
                      std::vector<uint8_t> *file)
{
    bool fits = unitsPerInch >= 1 && unitsPerInch <= 0xFFFF;
    for (int i = 0; i < 4; ++i)
        fits = fits && bounds[i] >= SHRT_MIN && bounds[i] <= SHRT_MAX;
    file->clear();
    if (fits) {
        file->reserve(22 + metafile.size());
        PutU16(file, 0xCDD7); // Key 0x9AC6CDD7
        PutU16(file, 0x9AC6);
        PutU16(file, 0);      // HWmf
        for (int i = 0; i < 4; ++i)
            PutU16(file, (uint16_t)(int16_t)bounds[i]);
        PutU16(file, unitsPerInch);
        PutU16(file, 0);      // Reserved
        PutU16(file, 0);
        uint16_t checksum = 0;
        for (size_t i = 0; i < 20; i += 2)
            checksum ^= (uint16_t)((*file)[i] | ((*file)[i + 1] << 8));
        PutU16(file, checksum);
    }
    file->insert(file->end(), metafile.begin(), metafile.end());
    return fits;
}
