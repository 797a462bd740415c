// Compares two placeable WMF files as the Windows suite needs: the bounds and
// units per inch of the headers, the destination rectangles of the bitmap
// records (the band layout), the pixels the two metafiles draw, and the record
// lists (function, size, parameters, the DIB header inside bitmap records).
//   quill-tif-compare-wmf A.wmf B.wmf [--exact] [--records]
// Prints one line (and, when the records differ, a line naming the first
// difference); exits 0 when headers and band rectangles agree (with --exact,
// also every pixel; with --records, also every record and the metafile
// header), 1 otherwise, 2 on bad usage or unreadable files.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "host/preview/wmf_player.h"

namespace {

struct Wmf {
    int32_t bounds[4] = {0, 0, 0, 0};
    uint32_t inch = 0;
    bool placeable = true;
    std::vector<uint8_t> metafile;
};

uint16_t Word(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }

bool Load(const char *path, Wmf *out, std::string *error)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (!f.eof() && !f) {
        *error = std::string(path) + ": cannot be read";
        return false;
    }
    if (bytes.size() < 22 || Word(&bytes[0]) != 0xCDD7 || Word(&bytes[2]) != 0x9AC6) {
        // A plain metafile (the host writes one when the result does not fit a
        // placeable header): no bounds of its own.
        out->placeable = false;
        out->metafile = std::move(bytes);
        return true;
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

uint32_t Dword(const uint8_t *p) { return Word(p) | ((uint32_t)Word(p + 2) << 16); }

// Offset of the BITMAPINFOHEADER inside a bitmap record's parameters, or 0.
size_t DibOffset(const MetafileRecord &r)
{
    switch (r.function) {
    case 0x0F43: return 22; // STRETCHDIB
    case 0x0940: return 16; // DIBBITBLT
    case 0x0B41: return 20; // DIBSTRETCHBLT
    default: return 0;
    }
}

std::string DibHeader(const MetafileRecord &r)
{
    size_t at = DibOffset(r);
    if (!at || r.params.size() < at + 40)
        return "";
    const uint8_t *p = r.params.data() + at;
    char text[160];
    snprintf(text, sizeof text, " [DIB %dx%d, %u bits, compression %u, sizeImage %u, clrUsed %u]", (int)Dword(p + 4),
             (int)Dword(p + 8), Word(p + 14), Dword(p + 16), Dword(p + 20), Dword(p + 32));
    return text;
}

std::string Describe(const MetafileRecord &r)
{
    char text[64];
    snprintf(text, sizeof text, "function 0x%04X, %u words", r.function, r.sizeWords);
    return text + DibHeader(r);
}

// Empty when the header fields and record lists are the same, else the first
// difference in words.
std::string FirstRecordDifference(const MetafileHeader &ha, const std::vector<MetafileRecord> &ra,
                                  const MetafileHeader &hb, const std::vector<MetafileRecord> &rb)
{
    char text[256];
    for (size_t i = 0; i < ra.size() && i < rb.size(); i++) {
        const MetafileRecord &a = ra[i], &b = rb[i];
        if (a.function == b.function && a.sizeWords == b.sizeWords && a.params == b.params)
            continue;
        size_t at = 0;
        while (at < a.params.size() && at < b.params.size() && a.params[at] == b.params[at])
            at++;
        snprintf(text, sizeof text, "record %zu differs at parameter byte %zu: ", i, at);
        return text + Describe(a) + " vs " + Describe(b);
    }
    if (ra.size() != rb.size()) {
        snprintf(text, sizeof text, "%zu vs %zu records", ra.size(), rb.size());
        return text;
    }
    if (ha.type != hb.type || ha.headerSize != hb.headerSize || ha.version != hb.version ||
        ha.sizeWords != hb.sizeWords || ha.numberOfObjects != hb.numberOfObjects || ha.maxRecord != hb.maxRecord) {
        snprintf(text, sizeof text, "metafile headers differ: size %u/%u words, objects %u/%u, max record %u/%u",
                 ha.sizeWords, hb.sizeWords, ha.numberOfObjects, hb.numberOfObjects, ha.maxRecord, hb.maxRecord);
        return text;
    }
    return "";
}

} // namespace

int main(int argc, char **argv)
{
    bool exact = false, records = false, usage = argc < 3;
    for (int i = 3; i < argc; i++) {
        if (!strcmp(argv[i], "--exact"))
            exact = true;
        else if (!strcmp(argv[i], "--records"))
            records = true;
        else
            usage = true;
    }
    if (usage) {
        fprintf(stderr, "usage: quill-tif-compare-wmf A.wmf B.wmf [--exact] [--records]\n");
        return 2;
    }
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
    bool sameHeader = a.placeable == b.placeable && !memcmp(a.bounds, b.bounds, sizeof a.bounds) && a.inch == b.inch;
    bool sameBands = BandRectangles(ra) == BandRectangles(rb);
    if (!a.placeable) // play what the bands cover
        for (const auto &r : BandRectangles(ra)) {
            a.bounds[2] = std::max(a.bounds[2], std::get<0>(r) + std::get<2>(r));
            a.bounds[3] = std::max(a.bounds[3], std::get<1>(r) + std::get<3>(r));
        }
    uint32_t w = (uint32_t)std::max(a.bounds[2], 0), h = (uint32_t)std::max(a.bounds[3], 0);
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
    std::string recordDifference = FirstRecordDifference(ha, ra, hb, rb);
    printf("%sheader %s, bands %s (%zu vs %zu records), records %s, pixels agree %llu/%llu\n",
           a.placeable ? "" : "plain metafiles, ", sameHeader ? "same" : "DIFFERENT", sameBands ? "same" : "DIFFERENT", BandRectangles(ra).size(),
           BandRectangles(rb).size(), recordDifference.empty() ? "same" : "DIFFERENT", (unsigned long long)agree,
           (unsigned long long)total);
    if (!recordDifference.empty())
        printf("  %s\n", recordDifference.c_str());
    bool ok = sameHeader && sameBands && (!exact || agree == total) && (!records || recordDifference.empty());
    return ok ? 0 : 1;
}
