// Renders a WMF file (placeable or plain) with the host's own player into a PNG
// of the size asked, or of the placeable header's bounds: the pictures the
// readers suite holds other programs' renderings to.
//   quill-tif-play-wmf IN.wmf OUT.png [WIDTH HEIGHT]
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/preview/png_writer.h"
#include "host/preview/wmf_player.h"

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 5) {
        fprintf(stderr, "usage: quill-tif-play-wmf IN.wmf OUT.png [WIDTH HEIGHT]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t skip = 0;
    long width = 0, height = 0;
    if (bytes.size() >= 22 && bytes[0] == 0xD7 && bytes[1] == 0xCD && bytes[2] == 0xC6 && bytes[3] == 0x9A) {
        auto word = [&](size_t at) { return (long)(int16_t)(bytes[at] | (bytes[at + 1] << 8)); };
        width = word(10) - word(6);
        height = word(12) - word(8);
        skip = 22;
    }
    if (argc == 5) {
        width = strtol(argv[3], nullptr, 10);
        height = strtol(argv[4], nullptr, 10);
    }
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) {
        fprintf(stderr, "quill-tif-play-wmf: %s: no usable size (give WIDTH HEIGHT)\n", argv[1]);
        return 2;
    }
    Raster raster;
    std::string error;
    std::vector<uint8_t> png;
    if (!PlayMetafile(bytes.data() + skip, bytes.size() - skip, (uint32_t)width, (uint32_t)height, &raster, &error) ||
        !EncodePng(raster, &png, &error)) {
        fprintf(stderr, "quill-tif-play-wmf: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write((const char *)png.data(), (std::streamsize)png.size());
    return out.good() ? 0 : 1;
}
