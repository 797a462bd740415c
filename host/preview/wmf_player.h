// Plays a Windows metafile (the records the filter writes) into an RGB raster,
// as a WMF viewer would: window origin and extent map logical units onto the
// raster, DIB records are stretched into place with nearest-neighbour sampling.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct Raster {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb; // width * height * 3, top row first, red green blue
    uint32_t At(uint32_t x, uint32_t y) const // 0xRRGGBB
    {
        const uint8_t *p = rgb.data() + ((size_t)y * width + x) * 3;
        return ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
    }
};

// One record as read from the metafile, for tests that look at the structure.
struct MetafileRecord {
    uint16_t function = 0;
    uint32_t sizeWords = 0;
    std::vector<uint8_t> params; // the bytes after the 6-byte record header
};

// One record where it lies in the metafile's bytes.
struct RecordView {
    uint16_t function = 0;
    uint32_t sizeWords = 0;
    const uint8_t *params = nullptr; // the paramBytes after the 6-byte record header
    size_t paramBytes = 0;
};

// Splits a memory metafile (no placeable header) into its header fields and
// records, copied out (ParseMetafile) or left in place (WalkMetafile); false
// with *error on any malformed structure.
struct MetafileHeader {
    uint16_t type = 0, headerSize = 0, version = 0;
    uint32_t sizeWords = 0;
    uint16_t numberOfObjects = 0;
    uint32_t maxRecord = 0;
};
bool ParseMetafile(const uint8_t *data, size_t size, MetafileHeader *header, std::vector<MetafileRecord> *records,
                   std::string *error);
bool WalkMetafile(const uint8_t *data, size_t size, MetafileHeader *header, std::vector<RecordView> *records,
                  std::string *error);

// A DIB inside a record, its pixels checked to lie inside the record.
struct Dib {
    int64_t width = 0;
    int64_t height = 0; // |biHeight|
    bool bottomUp = true;
    uint32_t bitCount = 0;
    uint64_t rowBytes = 0;
    const uint8_t *bits = nullptr; // height rows of rowBytes, inside the record
    std::vector<uint32_t> colors;  // 0xRRGGBB, 2^bits entries for 1, 4 and 8 bits (black past the table)
    uint32_t masks[3] = {0, 0, 0};  // red, green, blue, for 16 and 32 bits
    uint32_t shifts[3] = {0, 0, 0}; // lowest bit of each mask
    uint32_t widths[3] = {0, 0, 0}; // bits of each mask from there
};

// Reads the DIB of size bytes at p: 1, 4, 8, 24 bits (BI_RGB), 16 and 32 bits
// (BI_RGB or bit fields), every row inside the bytes; false with *error.
bool ParseDib(const uint8_t *p, size_t size, Dib *dib, std::string *error);

// The 0xRRGGBB colour of pixel x of top-down row y, both inside the DIB.
uint32_t DibPixel(const Dib &dib, int64_t x, int64_t y);

// The rectangles of a bitmap record, in logical units (destination) and
// pixels of its DIB (source; ySrc counted from the bottom of a bottom-up DIB).
struct BlitArgs {
    int64_t xDst, yDst, wDst, hDst;
    int64_t xSrc, ySrc, wSrc, hSrc;
};

// META_STRETCHDIB, META_DIBBITBLT and META_DIBSTRETCHBLT: the records the
// player draws bitmaps from.
bool IsBitmapRecord(uint16_t function);

// Reads a bitmap record as the player draws it: SRCCOPY, DIB_RGB_COLORS, a
// readable DIB, source sizes not negative; false with *error otherwise.
bool ReadBitmapRecord(const RecordView &rec, BlitArgs *args, Dib *dib, std::string *error);

// Plays the metafile onto a white raster of width x height pixels. Without a
// window extent record, one logical unit is one pixel. False with *error when
// the metafile is malformed or holds a record the player does not know.
bool PlayMetafile(const uint8_t *data, size_t size, uint32_t width, uint32_t height, Raster *out,
                  std::string *error);
