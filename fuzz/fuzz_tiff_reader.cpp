// libFuzzer target: the host's own reader of a TIFF file held to the filter's
// directory selection. Any file is fine; a finding is a crash, a sanitizer
// report, a code from the reader that the filter's selection does not give,
// a different image where both accept one, or a refusal without its cause.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "core/context.h"
#include "core/result_codes.h"
#include "filter/filter.h"
#include "host/convert/tiff_reader.h"
#include "tiff/directory.h"

namespace {

std::string InputPath()
{
    static std::string path = [] {
        char buf[64];
        snprintf(buf, sizeof buf, "/tmp/quill-fuzz-reader-%d.tif", (int)getpid());
        return std::string(buf);
    }();
    return path;
}

void Finding(const char *what, const TiffReading &r, uint16_t filterCode)
{
    fprintf(stderr, "reader and filter disagree: %s (reader %u: %s; filter %u)\n", what, r.code, r.cause.c_str(),
            filterCode);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool loaded = DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    if (!loaded)
        return 0;
    FILE *f = fopen(InputPath().c_str(), "wb");
    if (!f || (size && fwrite(data, 1, size, f) != size))
        abort();
    fclose(f);

    const TiffReading r = ReadTiffFile(InputPath());
    ImportContext ctx{};
    ctx.hFile = CreateFileA(InputPath().c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
    if (ctx.hFile == INVALID_HANDLE_VALUE)
        abort();
    const uint16_t code = SelectImageDirectory(&ctx);
    if (r.code != code)
        Finding("code", r, code);
    if (code == TIF_OK && (!r.haveFacts || r.image.width != ctx.imageWidth || r.image.height != ctx.imageLength ||
                           r.image.xDpi != ctx.xDpi || r.image.yDpi != ctx.yDpi)) {
        fprintf(stderr, "reader %u x %u at %u x %u dpi, filter %u x %u at %u x %u dpi\n", r.image.width,
                r.image.height, r.image.xDpi, r.image.yDpi, ctx.imageWidth, ctx.imageLength, ctx.xDpi, ctx.yDpi);
        Finding("image", r, code);
    }
    if (code != TIF_OK && RefusalCause(r, code).empty())
        Finding("no cause", r, code);
    ReleaseDirectoryArrays(&ctx);
    CloseHandle(ctx.hFile);

    // The words of every description, which must not fault on any reading.
    std::string words = MoreImagesNote(r) + CompressionWords(r.image.compression) + SizeWords(r.image) +
                        DepthWords(r.image) + LayoutWords(r.image) + ResolutionWords(r.image);
    for (uint16_t other : {TIF_ERR_FORMAT, TIF_ERR_PARAM, TIF_ERR_ALLOC})
        words += RefusalCause(r, other);
    return words.empty() ? 1 : 0;
}
