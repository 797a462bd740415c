// quill-tif --info: for each file, the host's own reading of it (kind, size,
// depth, compression, layout, images, resolution, the pages of a file of
// several) and the real import, run with the command's options, its metafile
// deleted unwritten; with the extended reading, whether a host that does not
// ask for it would be refused.
#include "host/command/info.h"

#include <stdio.h>

#include "core/result_codes.h"
#include "host/system/console.h"
#include "host/convert/conversion.h"
#include "host/import/filter_loader.h"
#include "host/convert/file_description.h"
#include "host/system/path_names.h"

namespace {

enum { kExitOk = 0, kExitFailure = 1 };

// Names in a value show their control characters as '?' (PrintableName).
void Line(const char *key, const std::string &value)
{
    PrintText(stdout, "  %s: %s\n", key, PrintableName(value).c_str());
}

std::string KindWords(const FileDescription &r)
{
    const std::string bytes = std::to_string(r.fileBytes) + (r.fileBytes == 1 ? " byte" : " bytes");
    if (!r.tiffMark)
        return (r.lookalike.empty() ? std::string("not a TIFF") : "not a TIFF (it looks like " + r.lookalike + ")") +
               ", " + bytes;
    std::string kind = r.version == 42   ? "TIFF"
                       : r.version == 43 ? "BigTIFF"
                       : r.version == 0  ? "too short for a TIFF header"
                                         : "TIFF of version " + std::to_string(r.version);
    return kind + ", " + (r.bigEndian ? "big-endian" : "little-endian") + ", " + bytes;
}

// The code an import of the file gets from a host that does not ask for the
// extended reading, TIF_OK when it converts there too.
uint16_t StrictCode(const std::string &path, ImportOptions options)
{
    options.extended = false;
    options.page = 0;
    HMETAFILE metafile = nullptr;
    ImportOutcome o = ImportTiffFileToMetafile(path, options, &metafile);
    if (metafile)
        DeleteMetaFile(metafile);
    return o.hostError.empty() ? o.code : (uint16_t)TIF_OK;
}

// Prints one file's block; true when it imports.
bool PrintFileBlock(const std::string &path, const ImportOptions &options)
{
    PrintText(stdout, "%s:\n", PrintableName(path).c_str());
    HMETAFILE metafile = nullptr;
    ImportOutcome o = ImportTiffFileToMetafile(path, options, &metafile);
    if (metafile)
        DeleteMetaFile(metafile);
    if (!o.hostError.empty()) {
        Line("import", o.hostError);
        return false;
    }
    FileDescription r = DescribeFile(path, options, true);
    if (!r.openError.empty()) {
        Line("kind", "cannot be opened: " + r.openError);
    } else {
        Line("kind", KindWords(r));
        if (r.haveFacts) {
            const ImageFacts &f = r.image;
            Line("directory", std::to_string(r.directory) + " of " + std::to_string(r.directories));
            Line("size", SizeWords(f));
            Line("depth", DepthWords(f));
            Line("compression", CompressionWords(f.compression));
            Line("layout", LayoutWords(f));
            Line("resolution", ResolutionWords(f));
        }
        if (r.directories > 0)
            Line("images", r.chainCapped ? "at least " + std::to_string(r.images) + " in the first " +
                                               std::to_string(r.directories) + " directories (the chain goes on)"
                                         : std::to_string(r.images) + " in " + std::to_string(r.directories) +
                                               (r.directories == 1 ? " directory" : " directories"));
        if (r.pages.size() > 1) {
            Line("pages", PagesWords(r));
            for (size_t i = 0; i < r.pages.size(); ++i)
                PrintText(stdout, "    page %zu: %s\n", i + 1, PageWords(r.pages[i].image).c_str());
        }
    }
    if (o.code != TIF_OK) {
        Line("import", RefusalWords(o.code, RefusalCause(r, o.code)));
        return false;
    }
    char result[128];
    snprintf(result, sizeof result, "bounds %d %d %d %d, unitsPerInch %u", o.bounds[0], o.bounds[1], o.bounds[2],
             o.bounds[3], o.unitsPerInch);
    Line("import", std::string("converts: ") + result);
    if (options.extended) {
        const uint16_t strict = StrictCode(path, options);
        const char *name = ResultCodeName(strict);
        if (strict != TIF_OK)
            Line("note", "converts with the extended reading; a host that does not ask for it gets " +
                             (name ? std::string(name) : std::to_string(strict)));
    }
    const std::string images = MoreImagesNote(r);
    if (!images.empty())
        Line("note", images + OtherPagesHint(options));
    const std::string resolution = o.unscaled == 1 ? UnequalResolutionNote(r, HostLoadsFilterModule()) : "";
    if (!resolution.empty())
        Line("note", resolution);
    return true;
}

} // namespace

std::string OtherPagesHint(const ImportOptions &options)
{
    return std::string("; ") + (options.extended ? "" : "without --strict, ") +
           "--page N imports image N, and --all-pages with --out-dir every one";
}

int RunInfo(const std::vector<std::string> &files, const ImportOptions &options)
{
    bool all = true;
    for (const std::string &file : files)
        all = PrintFileBlock(file, options) && all;
    return all ? kExitOk : kExitFailure;
}
