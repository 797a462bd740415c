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

// Splits a memory metafile (no placeable header) into its header fields and
// records; false with *error on any malformed structure.
struct MetafileHeader {
    uint16_t type = 0, headerSize = 0, version = 0;
    uint32_t sizeWords = 0;
    uint16_t numberOfObjects = 0;
    uint32_t maxRecord = 0;
};
bool ParseMetafile(const uint8_t *data, size_t size, MetafileHeader *header, std::vector<MetafileRecord> *records,
                   std::string *error);

// Plays the metafile onto a white raster of width x height pixels. Without a
// window extent record, one logical unit is one pixel. False with *error when
// the metafile is malformed or holds a record the player does not know.
bool PlayMetafile(const uint8_t *data, size_t size, uint32_t width, uint32_t height, Raster *out,
                  std::string *error);
