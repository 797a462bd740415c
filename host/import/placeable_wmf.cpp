// The placeable WMF file format: a 22-byte header (key, bounding box, units per
// inch, checksum) before the metafile's own bytes, so that viewers know the
// picture's size.
#include <limits.h>

#include "host/import/import_file.h"

namespace {

void PutU16(uint8_t *at, uint32_t v)
{
    at[0] = (uint8_t)v;
    at[1] = (uint8_t)(v >> 8);
}

} // namespace

bool MakePlaceableHeader(const int32_t bounds[4], uint32_t unitsPerInch, uint8_t header[kPlaceableHeaderBytes])
{
    bool fits = unitsPerInch >= 1 && unitsPerInch <= 0xFFFF;
    for (int i = 0; i < 4; ++i)
        fits = fits && bounds[i] >= SHRT_MIN && bounds[i] <= SHRT_MAX;
    if (!fits)
        return false;
    PutU16(header + 0, 0xCDD7); // Key 0x9AC6CDD7
    PutU16(header + 2, 0x9AC6);
    PutU16(header + 4, 0); // HWmf
    for (int i = 0; i < 4; ++i)
        PutU16(header + 6 + 2 * i, (uint16_t)(int16_t)bounds[i]);
    PutU16(header + 14, unitsPerInch);
    PutU16(header + 16, 0); // Reserved
    PutU16(header + 18, 0);
    uint16_t checksum = 0;
    for (size_t i = 0; i < 20; i += 2)
        checksum ^= (uint16_t)(header[i] | (header[i + 1] << 8));
    PutU16(header + 20, checksum);
    return true;
}
