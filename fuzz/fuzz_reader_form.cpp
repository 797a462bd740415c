// libFuzzer target: the reader form of any bytes taken as a metafile. A
// finding is a crash, a sanitizer report, a reader form that is no
// well-formed metafile, or one that draws other pixels than its input where
// the input plays at one unit per pixel (no window extent, or at its size).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host/forms/reader_form.h"
#include "host/preview/wmf_player.h"

namespace {

[[noreturn]] void Finding(const char *what, const std::string &detail)
{
    fprintf(stderr, "reader form finding: %s: %s\n", what, detail.c_str());
    abort();
}

// The raster a metafile plays at one unit per pixel: its window extent when
// it sets one (the last one set), else 64 x 64; false when it is too large.
bool IdentitySize(const std::vector<RecordView> &records, uint32_t *width, uint32_t *height)
{
    *width = 64, *height = 64;
    for (const RecordView &r : records) {
        if (r.function == 0x020C && r.paramBytes >= 4) {
            int cy = (int16_t)(r.params[0] | (r.params[1] << 8)), cx = (int16_t)(r.params[2] | (r.params[3] << 8));
            if (cx <= 0 || cy <= 0 || cx > 512 || cy > 512)
                return false;
            *width = (uint32_t)cx, *height = (uint32_t)cy;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> out = {1, 2, 3};
    std::string error;
    if (!MakeReaderForm(data, size, &out, &error)) {
        if (out != std::vector<uint8_t>{1, 2, 3})
            Finding("a refusal changed the output", error);
        return 0;
    }
    const uint8_t *reader = out.data() + 3;
    const size_t readerSize = out.size() - 3;
    MetafileHeader h;
    std::vector<RecordView> inRecords, outRecords;
    if (!WalkMetafile(reader, readerSize, &h, &outRecords, &error))
        Finding("the reader form is malformed", error);
    if (!WalkMetafile(data, size, &h, &inRecords, &error))
        Finding("the input was rewritten though malformed", error);
    uint32_t width = 0, height = 0;
    if (!IdentitySize(inRecords, &width, &height))
        return 0;
    Raster a, b;
    std::string errorA, errorB;
    bool playsA = PlayMetafile(data, size, width, height, &a, &errorA);
    bool playsB = PlayMetafile(reader, readerSize, width, height, &b, &errorB);
    if (playsA && !playsB)
        Finding("the input plays and its reader form does not", errorB);
    if (playsA && a.rgb != b.rgb)
        Finding("the reader form draws other pixels", std::to_string(width) + " x " + std::to_string(height));
    return 0;
}
