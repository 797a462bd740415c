// One import as a host makes it: the options block from GetFilterInfo with the
// asked flags and zoom, a request naming the file, ImportGR against the
// reference device, and the finished metafile's bytes taken and released (or
// the metafile handed to the caller).
#include "host/import/import_file.h"

#include <string.h>

#include "core/result_codes.h"
#include "filter/filter.h"
#include "host/system/file_system.h"
#include "host/import/filter_loader.h"

namespace {

// Takes one import from the path checks to released handles and turns each way it can end into an
// ImportOutcome. ImportTiffFile wraps ImportTiffFileToMetafile: it copies the bytes out with
// CopyMetafileBits and then deletes the handle, which a direct caller of the inner function keeps
// instead. Trouble on the host side lands in hostError through HostFailure, while a refusal by the
// filter shows only in code, so a caller has to look at both. The options block and the reference
// DC are given back on each path that leaves after they were obtained.
ImportOutcome HostFailure(ImportOutcome outcome, const std::string &message)
{
    outcome.hostError = message;
    return outcome;
}

} // namespace

bool CopyMetafileBits(HMETAFILE hmf, std::vector<uint8_t> *bytes)
{
    // The call without a buffer only asks for the size. The second call must deliver exactly that
    // many bytes, or the vector is emptied so that no partial metafile is left in it.
    UINT size = GetMetaFileBitsEx(hmf, 0, nullptr);
    bool ok = size > 0;
    if (ok) {
        bytes->resize(size);
        ok = GetMetaFileBitsEx(hmf, size, bytes->data()) == size;
    }
    if (!ok)
        bytes->clear();
    return ok;
}

ImportOutcome ImportTiffFile(const std::string &path, const ImportOptions &options)
{
    HMETAFILE hmf = nullptr;
    ImportOutcome outcome = ImportTiffFileToMetafile(path, options, &hmf);
    if (hmf) {
        // A failed copy sets hostError while code still says TIF_OK; the handle is deleted either
        // way.
        if (!CopyMetafileBits(hmf, &outcome.metafile))
            outcome.hostError = "the metafile's bytes cannot be had";
        DeleteMetaFile(hmf);
    }
    return outcome;
}

ImportOutcome ImportTiffFileToMetafile(const std::string &path, const ImportOptions &options, HMETAFILE *metafile)
{
    *metafile = nullptr;
    ImportOutcome outcome;
    // The path is handed on as a C string, so a NUL inside it would cut it short and name a
    // different file.
    if (path.find('\0') != std::string::npos)
        return HostFailure(outcome, "the path contains a NUL character");
    std::string filterPath, nameError;
    if (!FilterPathOf(path, &filterPath, &nameError))
        return HostFailure(outcome, nameError);
    // The copy into the request takes size() + 1 bytes for the terminating NUL, hence a path of
    // exactly QUILL_TIF_PATH_SIZE bytes is already too long.
    if (filterPath.size() >= QUILL_TIF_PATH_SIZE)
        return HostFailure(outcome, "path too long (" + std::to_string(filterPath.size()) + " bytes; at most " +
                                        std::to_string(QUILL_TIF_PATH_SIZE - 1) + ")");
    std::string loadError;
    // The empty module path is used only when no filter is loaded yet; a caller with a module of
    // its own must call LoadFilter first.
    if (!LoadedFilter() && !LoadFilter(std::string(), &loadError))
        return HostFailure(outcome, loadError);
    const FilterEntryPoints *filter = LoadedFilter();

    HGLOBAL hInfo = nullptr;
    uint16_t made = filter->getFilterInfo(0, 0, &hInfo);
    if (made != 2 || !hInfo) {
        if (hInfo)
            GlobalFree(hInfo);
        return HostFailure(outcome, "GetFilterInfo returned " + std::to_string(made) + " (2 expected)");
    }
    FilterInfo *info = static_cast<FilterInfo *>(GlobalLock(hInfo));
    if (!info) {
        GlobalFree(hInfo);
        return HostFailure(outcome, "the options block cannot be locked");
    }
    info->flags = (uint8_t)((options.scale ? QUILL_TIF_FLAG_SCALE : 0) | (options.window ? QUILL_TIF_FLAG_WINDOW : 0) |
                            (options.extended ? QUILL_TIF_FLAG_EXTENDED : 0));
    info->page = options.extended ? options.page : 0;
    info->zoomNum = options.zoomNum;
    info->zoomDen = options.zoomDen;
    GlobalUnlock(hInfo);

    std::string deviceError;
    HDC hdcRef = AcquireReferenceDC(options, &deviceError);
    if (!hdcRef) {
        GlobalFree(hInfo);
        return HostFailure(outcome, deviceError);
    }

    ImportRequest request;
    memset(&request, 0, sizeof request);
    memcpy(request.filePath, filterPath.c_str(), filterPath.size() + 1);
    ImportResult result;
    memset(&result, 0, sizeof result);
    // With useInfo off the filter gets null, but the block was still made and filled above and is
    // still freed below.
    outcome.code = filter->importGR(hdcRef, &request, &result, options.useInfo ? hInfo : nullptr);
    ReleaseReferenceDC(hdcRef);

    // Read before the block is freed, and also after a failed import, so unscaled is set whatever
    // code says.
    if (const FilterInfo *after = static_cast<const FilterInfo *>(GlobalLock(hInfo))) {
        outcome.unscaled = after->unscaled;
        GlobalUnlock(hInfo);
    }
    GlobalFree(hInfo);

    // On a refusal the bounds stay 0 and *metafile stays null.
    if (outcome.code != TIF_OK)
        return outcome;
    outcome.bounds[0] = result.bounds.left;
    outcome.bounds[1] = result.bounds.top;
    outcome.bounds[2] = result.bounds.right;
    outcome.bounds[3] = result.bounds.bottom;
    outcome.unitsPerInch = result.unitsPerInch;
    if (!result.metafile)
        return HostFailure(outcome, "the filter reported success without a metafile");
    *metafile = result.metafile;
    return outcome;
}
