// libFuzzer target: the description of a file (host/convert/), which walks it
// by tiff/'s own code and then reads the facts of the directory reached and
// counts the chain. Any file is fine; a finding is a crash, a sanitizer report,
// a refusal without its cause, or facts of an accepted image (size,
// resolution) other than the walk's own.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "core/context.h"
#include "core/result_codes.h"
#include "filter/filter.h"
#include "host/convert/file_description.h"
#include "tiff/directory.h"

namespace {

std::string InputPath()
{
    static std::string path = [] {
        char buf[64];
        snprintf(buf, sizeof buf, "/tmp/quill-fuzz-describe-%d.tif", (int)getpid());
        return std::string(buf);
    }();
    return path;
}

void Finding(const char *what, const FileDescription &d)
{
    fprintf(stderr, "description: %s (code %u, stop %u: %s)\n", what, d.code, d.note.stop, d.cause.c_str());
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

    // The extended reading, as quill-tif asks for it by default.
    ImportOptions options;
    options.extended = true;
    const FileDescription d = DescribeFile(InputPath(), options);
    if (d.code != TIF_OK && d.cause.empty())
        Finding("a refusal without its cause", d);
    if (d.code == TIF_OK) {
        ImportContext ctx{};
        ctx.extended = 1;
        ctx.hFile = CreateFileA(InputPath().c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
        if (ctx.hFile == INVALID_HANDLE_VALUE || SelectImageDirectory(&ctx) != TIF_OK)
            abort();
        const ImageFacts &i = d.image;
        if (!d.haveFacts || i.width != ctx.imageWidth || i.height != ctx.imageLength || i.xDpi != ctx.xDpi ||
            i.yDpi != ctx.yDpi || d.images == 0 || d.directory == 0 || d.directories < d.directory) {
            fprintf(stderr, "described %u x %u at %u x %u dpi, walked %u x %u at %u x %u dpi\n", i.width, i.height,
                    i.xDpi, i.yDpi, ctx.imageWidth, ctx.imageLength, ctx.xDpi, ctx.yDpi);
            Finding("facts other than the walk's", d);
        }
        ReleaseDirectoryArrays(&ctx);
        CloseHandle(ctx.hFile);
    }

    // The words of every description, which must not fault on any reading.
    std::string words = MoreImagesNote(d) + CompressionWords(d.image.compression) + SizeWords(d.image) +
                        DepthWords(d.image) + LayoutWords(d.image) + ResolutionWords(d.image);
    for (uint16_t other : {TIF_ERR_FORMAT, TIF_ERR_PARAM, TIF_ERR_ALLOC})
        words += RefusalCause(d, other);
    return words.empty() ? 1 : 0;
}
