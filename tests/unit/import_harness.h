// Test helpers around ImportGR: request and options blocks, a reference device,
// the metafile's records, and the drawn bands (StretchDIB records) of an
// unscaled import read back as rows.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "filter/filter.h"
#include "host/preview/wmf_player.h"
#include "platform/portable/testing.h"

namespace harness {

enum : uint16_t {
    kMetaStretchDib = 0x0F43,
    kMetaDibBitBlt = 0x0940,
    kMetaSetWindowOrg = 0x020B,
    kMetaSetWindowExt = 0x020C,
};

inline ImportRequest MakeRequest(const std::string &path)
{
    ImportRequest r;
    memset(&r, 0, sizeof r);
    strncpy(r.filePath, path.c_str(), sizeof r.filePath - 1);
    return r;
}

// A FilterInfo block as GetFilterInfo makes it, with flags and zoom set.
inline HGLOBAL MakeInfo(uint8_t flags, uint16_t zoomNum = 1, uint16_t zoomDen = 1)
{
    HGLOBAL h = NULL;
    if (GetFilterInfo(0, 0, &h) != 2 || h == NULL)
        return NULL;
    FilterInfo *fi = (FilterInfo *)GlobalLock(h);
    fi->flags = flags;
    fi->zoomNum = zoomNum;
    fi->zoomDen = zoomDen;
    GlobalUnlock(h);
    return h;
}

inline FilterInfo ReadInfo(HGLOBAL h)
{
    FilterInfo copy;
    const FilterInfo *fi = (const FilterInfo *)GlobalLock(h);
    memcpy(&copy, fi, sizeof copy);
    GlobalUnlock(h);
    return copy;
}

inline HDC MakeDevice(int dpiX = 96, int dpiY = 96, int planes = 1, int bits = 32)
{
    ReferenceDeviceSettings s{dpiX, dpiY, planes, bits};
    return CreateReferenceDC(&s);
}

// The bytes of a metafile handle (the handle is left alone).
inline std::vector<uint8_t> MetafileBytes(HMETAFILE mf)
{
    UINT size = GetMetaFileBitsEx(mf, 0, NULL);
    std::vector<uint8_t> bytes(size);
    if (size != 0)
        GetMetaFileBitsEx(mf, size, bytes.data());
    return bytes;
}

inline std::vector<MetafileRecord> Records(const std::vector<uint8_t> &bytes)
{
    MetafileHeader header;
    std::vector<MetafileRecord> records;
    std::string error;
    if (!ParseMetafile(bytes.data(), bytes.size(), &header, &records, &error))
        records.clear();
    return records;
}

inline int16_t Param16(const MetafileRecord &r, size_t at)
{
    return (int16_t)(r.params[at] | (r.params[at + 1] << 8));
}
inline uint32_t Param32(const std::vector<uint8_t> &p, size_t at)
{
    return p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | ((uint32_t)p[at + 3] << 24);
}

// One band as a META_STRETCHDIB record draws it at image size.
struct DrawnBand {
    int yDst = 0, height = 0, width = 0;
    uint32_t bitCount = 0;
    std::vector<uint8_t> bits; // bottom-up rows of a stride each
    uint32_t Stride() const { return ((uint32_t)width * bitCount + 31) / 32 * 4; }
    // The stored bytes of image row (yDst + i), top-down index i.
    const uint8_t *Row(uint32_t i) const { return bits.data() + (size_t)(height - 1 - i) * Stride(); }
};

inline std::vector<DrawnBand> StretchDibBands(const std::vector<MetafileRecord> &records)
{
    std::vector<DrawnBand> bands;
    for (const MetafileRecord &r : records) {
        if (r.function != kMetaStretchDib || r.params.size() < 22 + 40)
            continue;
        DrawnBand b;
        // rop, usage, then source h, w, y, x and destination h, w, y, x
        b.height = Param16(r, 14);
        b.width = Param16(r, 16);
        b.yDst = Param16(r, 18);
        const size_t dib = 22;
        b.bitCount = r.params[dib + 14] | (r.params[dib + 15] << 8);
        uint32_t clrUsed = Param32(r.params, dib + 32);
        uint32_t entries = b.bitCount <= 8 ? (clrUsed ? clrUsed : 1u << b.bitCount) : 0;
        size_t bitsAt = dib + 40 + 4 * (size_t)entries;
        if (bitsAt <= r.params.size())
            b.bits.assign(r.params.begin() + (std::ptrdiff_t)bitsAt, r.params.end());
        bands.push_back(std::move(b));
    }
    return bands;
}

// One scaled band as a META_DIBBITBLT record copies it: destination row and size.
struct BlitBand {
    int yDst = 0, height = 0, width = 0;
};

inline std::vector<BlitBand> DibBitBltBands(const std::vector<MetafileRecord> &records)
{
    std::vector<BlitBand> bands;
    for (const MetafileRecord &r : records) {
        if (r.function != kMetaDibBitBlt || r.params.size() < 16)
            continue;
        // rop, source y, x, then height, width, destination y, x
        BlitBand b;
        b.height = Param16(r, 8);
        b.width = Param16(r, 10);
        b.yDst = Param16(r, 12);
        bands.push_back(b);
    }
    return bands;
}

} // namespace harness
