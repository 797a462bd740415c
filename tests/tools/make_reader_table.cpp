// Writes the readers suite's table of pictures into a folder: one TIFF per
// row and table.txt, one line per row: NAME, then the quill-tif options of
// the row (none for an unscaled import). The pictures have structure at every
// scale (gradients across the whole picture, large shapes, fine lines), so a
// reader that misplaces, enlarges, inverts or drops a band cannot match them.
//   quill-tif-make-reader-table DIR
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/fixtures/encoders.h"
#include "tests/fixtures/images.h"

namespace {

void Set(TestImage &img, uint32_t x, uint32_t y, uint32_t v)
{
    uint8_t *row = img.pixels.data() + (size_t)y * img.RowBytes();
    if (img.samples == 3) {
        row[3 * x] = (uint8_t)(v >> 16), row[3 * x + 1] = (uint8_t)(v >> 8), row[3 * x + 2] = (uint8_t)v;
        return;
    }
    uint32_t bit = x * img.bitsPerSample;
    uint32_t shift = 8 - img.bitsPerSample - (bit % 8);
    uint32_t mask = ((1u << img.bitsPerSample) - 1) << shift;
    row[bit / 8] = (uint8_t)((row[bit / 8] & ~mask) | ((v << shift) & mask));
}

// Level 0..255 of pixel (x, y): a gradient left to right and top to bottom,
// a dark block in the upper left quarter, a light disc lower right, and a
// line of dark "text" marks every 40 rows.
uint32_t Level(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    uint32_t v = (x * 160 / w + y * 95 / h);
    bool block = x >= w / 8 && x < w / 2 && y >= h / 8 && y < h / 2;
    int64_t dx = (int64_t)x - w * 3 / 4, dy = (int64_t)y - h * 3 / 4, r = (w < h ? w : h) / 6;
    bool disc = dx * dx + dy * dy < r * r;
    bool text = y % 40 >= 30 && y % 40 < 36 && x % 12 < 8 && x > w / 16 && x < w - w / 16;
    if (block || text)
        v = 20;
    if (disc)
        v = 240;
    return v > 255 ? 255 : v;
}

TestImage Picture(uint32_t w, uint32_t h, uint32_t bits, uint32_t samples, uint32_t photometric)
{
    TestImage img;
    img.width = w, img.height = h, img.bitsPerSample = bits, img.samples = samples, img.photometric = photometric;
    img.pixels.assign((size_t)img.RowBytes() * h, 0);
    uint32_t levels = 1u << bits;
    if (photometric == 3) {
        // A palette of hues, so that a reader that takes indices for greys fails.
        img.colorMap.resize(3 * levels);
        for (uint32_t i = 0; i < levels; ++i) {
            uint32_t t = i * 255 / (levels - 1);
            img.colorMap[i] = (uint16_t)(t * 257);
            img.colorMap[levels + i] = (uint16_t)((255 - t) * 257);
            img.colorMap[2 * levels + i] = (uint16_t)((t < 128 ? t * 2 : (255 - t) * 2) * 257);
        }
    }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v = Level(x, y, w, h);
            if (samples == 3)
                Set(img, x, y, (v << 16) | ((255 - x * 255 / w) << 8) | (y * 255 / h));
            else if (bits == 1)
                Set(img, x, y, v < 128 ? 1 : 0); // WhiteIsZero: 1 is black
            else
                Set(img, x, y, v * (levels - 1) / 255);
        }
    return img;
}

struct Row {
    const char *name;
    uint32_t width, height, bits, samples, photometric;
    uint32_t rowsPerStrip; // 0: one strip
    uint32_t compression;  // 1 none, 2 Modified Huffman, 5 LZW
    uint32_t xDpi, yDpi;
    const char *options;
};

const Row kRows[] = {
    {"grey-large-3-rows", 2592, 1456, 8, 1, 1, 3, 5, 300, 300, ""},
    {"grey-large-3-rows-scaled", 2592, 1456, 8, 1, 1, 3, 5, 300, 300, "--scale"},
    {"grey-4-rows", 1400, 900, 8, 1, 1, 4, 5, 150, 150, ""},
    {"grey-1-row-lzw", 900, 600, 8, 1, 1, 1, 5, 150, 150, ""},
    {"grey-one-strip", 640, 480, 8, 1, 1, 0, 1, 72, 72, ""},
    {"palette8-thick", 800, 600, 8, 1, 3, 0, 5, 100, 100, ""},
    {"palette8-thick-scaled", 800, 600, 8, 1, 3, 0, 5, 100, 100, "--scale"},
    {"palette4-thin", 700, 500, 4, 1, 3, 2, 5, 72, 72, ""},
    {"palette4-thin-scaled", 700, 500, 4, 1, 3, 2, 5, 72, 72, "--scale --zoom 3/2"},
    {"rgb-large-2-rows", 2000, 1300, 8, 3, 2, 2, 5, 200, 200, ""},
    {"rgb-large-2-rows-scaled", 2000, 1300, 8, 3, 2, 2, 5, 200, 200, "--scale"},
    // 36 MB of bits: more than one record of the reader form holds.
    {"rgb-huge-4-rows", 4000, 3000, 8, 3, 2, 4, 5, 300, 300, ""},
    {"rgb-small", 40, 30, 8, 3, 2, 0, 1, 72, 72, ""},
    {"rgb-small-scaled", 40, 30, 8, 3, 2, 0, 1, 72, 72, "--scale"},
    {"bilevel-small", 60, 40, 1, 1, 0, 0, 1, 72, 72, ""},
    {"bilevel-small-scaled", 60, 40, 1, 1, 0, 0, 1, 72, 72, "--scale"},
    {"bilevel-page-thin", 1700, 2200, 1, 1, 0, 8, 5, 200, 200, ""},
    {"bilevel-page-scaled", 1700, 2200, 1, 1, 0, 8, 5, 200, 200, "--scale"},
    {"fax-page", 1728, 1100, 1, 1, 0, 64, 2, 204, 98, ""},
    {"fax-page-scaled", 1728, 1100, 1, 1, 0, 64, 2, 204, 98, "--scale --device-dpi 204"},
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: quill-tif-make-reader-table DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::string table;
    for (const Row &r : kRows) {
        TestImage img = Picture(r.width, r.height, r.bits, r.samples, r.photometric);
        TiffOptions o;
        o.rowsPerStrip = r.rowsPerStrip;
        o.compression = r.compression;
        if (r.compression == 2)
            o.encoder = EncodeModifiedHuffman;
        else if (r.compression == 5)
            o.encoder = EncodeLzw;
        o.xResNum = r.xDpi, o.yResNum = r.yDpi;
        if (!WriteFileBytes(dir + "/" + r.name + ".tif", MakeTiff(img, o))) {
            fprintf(stderr, "quill-tif-make-reader-table: cannot write %s/%s.tif\n", dir.c_str(), r.name);
            return 1;
        }
        table += std::string(r.name) + "\t" + r.options + "\n";
    }
    FILE *f = fopen((dir + "/table.txt").c_str(), "w");
    if (!f || fputs(table.c_str(), f) < 0 || fclose(f) != 0) {
        fprintf(stderr, "quill-tif-make-reader-table: cannot write %s/table.txt\n", dir.c_str());
        return 1;
    }
    return 0;
}
