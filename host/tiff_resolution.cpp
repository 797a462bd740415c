// A small reader of the few tags the host's resolution note needs: header, the
// directory chain (at most kMaxLinks directories, so a looping chain ends) and
// the resolution entries of the chosen directory. Every read is bounds-checked
// against what the stream delivers.
#include "host/tiff_resolution.h"

#include <fstream>
#include <vector>

#include "host/file_system.h"

namespace {

const int kMaxLinks = 64;

struct TiffStream {
    std::ifstream in;
    bool bigEndian = false;

    bool Read(uint32_t offset, uint8_t *bytes, size_t count)
    {
        in.clear();
        in.seekg(offset);
        in.read(reinterpret_cast<char *>(bytes), (std::streamsize)count);
        return in && (size_t)in.gcount() == count;
    }
    uint16_t Word16(const uint8_t *p) const
    {
        return bigEndian ? (uint16_t)((p[0] << 8) | p[1]) : (uint16_t)(p[0] | (p[1] << 8));
    }
    uint32_t Word32(const uint8_t *p) const
    {
        return bigEndian ? ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]
                         : (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
    }
};

struct Resolution {
    uint32_t xNum = 300, xDen = 1, yNum = 300, yDen = 1;
};

// Reads one directory's entries; false when they cannot be read. *skip is set
// for a reduced-resolution image or a transparency mask.
bool ReadDirectory(TiffStream *s, uint32_t offset, Resolution *res, bool *skip, uint32_t *next)
{
    uint8_t countBytes[2];
    if (!s->Read(offset, countBytes, 2))
        return false;
    uint32_t count = s->Word16(countBytes);
    std::vector<uint8_t> entries(count * 12 + 4);
    if (count == 0 || !s->Read(offset + 2, entries.data(), entries.size()))
        return false;
    *res = Resolution();
    *skip = false;
    // Only the last entry of each resolution tag counts, and a unit of 3 scales
    // what stands before it; so each rational is read once, after the walk, and
    // scaled by the units that follow its entry, and a directory of repeated
    // entries costs one read of its entries.
    uint32_t at[2] = {0, 0};
    bool present[2] = {false, false};
    uint32_t centimetreUnits[2] = {0, 0}; // units of 3 after each tag's last entry
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *e = entries.data() + 12 * (size_t)i;
        uint16_t tag = s->Word16(e), type = s->Word16(e + 2);
        uint32_t n = s->Word32(e + 4);
        uint32_t value = type == 3 && n <= 2 ? s->Word16(e + 8) : s->Word32(e + 8);
        switch (tag) {
        case 254:
            *skip = *skip || (value & 5);
            break;
        case 255:
            *skip = *skip || value == 2;
            break;
        case 262:
            *skip = *skip || value == 4;
            break;
        case 282:
        case 283:
            at[tag - 282] = value;
            present[tag - 282] = true;
            centimetreUnits[tag - 282] = 0;
            break;
        case 296:
            if (value == 3) {
                ++centimetreUnits[0];
                ++centimetreUnits[1];
            }
            break;
        default:
            break;
        }
    }
    uint32_t *num[2] = {&res->xNum, &res->yNum}, *den[2] = {&res->xDen, &res->yDen};
    for (int k = 0; k < 2; ++k) {
        uint8_t rational[8];
        if (present[k]) {
            if (!s->Read(at[k], rational, 8))
                return false;
            *num[k] = s->Word32(rational);
            *den[k] = s->Word32(rational + 4);
        }
        for (uint32_t u = 0; u < centimetreUnits[k] && *den[k] != 0; ++u) {
            *num[k] *= 254; // wraps as the filter's own figures do
            *den[k] *= 100;
        }
    }
    *next = s->Word32(entries.data() + 12 * (size_t)count);
    return true;
}

} // namespace

bool ReadTiffResolution(const std::string &path, uint32_t *xDpi, uint32_t *yDpi)
{
    TiffStream s;
    uint8_t header[8];
    if (!OpenForReading(path, &s.in) || !s.Read(0, header, 8))
        return false;
    if (header[0] == 'M' && header[1] == 'M')
        s.bigEndian = true;
    else if (header[0] != 'I' || header[1] != 'I')
        return false;
    uint32_t offset = s.Word32(header + 4);
    for (int link = 0; link < kMaxLinks && offset != 0; ++link) {
        Resolution res;
        bool skip = false;
        uint32_t next = 0;
        if (!ReadDirectory(&s, offset, &res, &skip, &next))
            return false;
        if (!skip) {
            if (res.xDen == 0 || res.yDen == 0)
                return false;
            *xDpi = res.xNum / res.xDen;
            *yDpi = res.yNum / res.yDen;
            return true;
        }
        offset = next;
    }
    return false;
}
