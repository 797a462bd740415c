// Compares two placeable WMF files as the Windows suite needs: the bounds and
// units per inch of the headers, the destination rectangles of the bitmap
// records (the band layout), and the pixels the two metafiles draw.
//   quill-tif-compare-wmf A.wmf B.wmf [--exact]
// Prints one line; exits 0 when headers and band rectangles agree (and, with
// --exact, every pixel), 1 otherwise, 2 on bad usage or unreadable files.
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "host/wmf_player.h"

namespace {

struct Wmf {
    int32_t bounds[4] = {0, 0, 0, 0};
    uint32_t inch = 0;
    std::vector<uint8_t> metafile;
};

uint16_t Word(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }

bool Load(const char *path, Wmf *out, std::string *error)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.size() < 22 || Word(&bytes[0]) != 0xCDD7 || Word(&bytes[2]) != 0x9AC6) {
        *error = std::string(path) + ": not a placeable WMF";
        return false;
    }
    for (int i = 0; i < 4; i++)
        out->bounds[i] = (int16_t)Word(&bytes[6 + 2 * i]);
    out->inch = Word(&bytes[14]);
    out->metafile.assign(bytes.begin() + 22, bytes.end());
    return true;
}

// x, y, w, h of every bitmap record, in record order.
std::vector<std::tuple<int, int, int, int>> BandRectangles(const std::vector<MetafileRecord> &records)
{
    std::vector<std::tuple<int, int, int, int>> rects;
    for (const MetafileRecord &r : records) {
        const uint8_t *p = r.params.data();
        if (r.function == 0x0F43 && r.params.size() >= 22) // STRETCHDIB: ... hDst wDst yDst xDst
            rects.emplace_back((int16_t)Word(p + 20), (int16_t)Word(p + 18), (int16_t)Word(p + 16), (int16_t)Word(p + 14));
        else if (r.function == 0x0940 && r.params.size() >= 16) // DIBBITBLT: rop ySrc xSrc h w yDst xDst
            rects.emplace_back((int16_t)Word(p + 14), (int16_t)Word(p + 12), (int16_t)Word(p + 10), (int16_t)Word(p + 8));
        else if (r.function == 0x0B41 && r.params.size() >= 20) // DIBSTRETCHBLT: rop hSrc wSrc ySrc xSrc hDst wDst yDst xDst
            rects.emplace_back((int16_t)Word(p + 18), (int16_t)Word(p + 16), (int16_t)Word(p + 14), (int16_t)Word(p + 12));
    }
    return rects;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4 || (argc == 4 && strcmp(argv[3], "--exact"))) {
        fprintf(stderr, "usage: quill-tif-compare-wmf A.wmf B.wmf [--exact]\n");
        return 2;
    }
    bool exact = argc == 4;
    Wmf a, b;
    std::string error;
    if (!Load(argv[1], &a, &error) || !Load(argv[2], &b, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    MetafileHeader ha, hb;
    std::vector<MetafileRecord> ra, rb;
    if (!ParseMetafile(a.metafile.data(), a.metafile.size(), &ha, &ra, &error) ||
        !ParseMetafile(b.metafile.data(), b.metafile.size(), &hb, &rb, &error)) {
        printf("unparsable metafile: %s\n", error.c_str());
        return 1;
    }
    bool sameHeader = !memcmp(a.bounds, b.bounds, sizeof a.bounds) && a.inch == b.inch;
    bool sameBands = BandRectangles(ra) == BandRectangles(rb);
    uint32_t w = (uint32_t)a.bounds[2], h = (uint32_t)a.bounds[3];
    Raster pa, pb;
    uint64_t agree = 0, total = (uint64_t)w * h;
    if (sameHeader && total) {
        if (!PlayMetafile(a.metafile.data(), a.metafile.size(), w, h, &pa, &error) ||
            !PlayMetafile(b.metafile.data(), b.metafile.size(), w, h, &pb, &error)) {
            printf("unplayable metafile: %s\n", error.c_str());
            return 1;
        }
        for (size_t i = 0; i < (size_t)total; i++)
            agree += pa.rgb[3 * i] == pb.rgb[3 * i] && pa.rgb[3 * i + 1] == pb.rgb[3 * i + 1] &&
                     pa.rgb[3 * i + 2] == pb.rgb[3 * i + 2];
    }
    printf("header %s, bands %s (%zu vs %zu records), pixels agree %llu/%llu\n", sameHeader ? "same" : "DIFFERENT",
           sameBands ? "same" : "DIFFERENT", BandRectangles(ra).size(), BandRectangles(rb).size(),
           (unsigned long long)agree, (unsigned long long)total);
    bool ok = sameHeader && sameBands && (!exact || agree == total);
    return ok ? 0 : 1;
}
