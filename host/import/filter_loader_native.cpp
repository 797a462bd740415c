// Native build: the filter is linked in. Loading it means running its
// process-attach entry point once per process; the reference device is one of
// the portable layer's described devices.
#include <mutex>

#include "host/import/filter_loader.h"
#include "platform/portable/testing.h"

namespace {

FilterEntryPoints entryPoints;
bool loaded = false;

} // namespace

bool LoadFilter(const std::string &, std::string *error)
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A test fixture in the same process may have attached the filter
        // already; a second attach would replace its heap.
        if (filterHeap == nullptr)
            DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
        loaded = filterHeap != nullptr;
        if (loaded) {
            entryPoints.getFilterInfo = &GetFilterInfo;
            entryPoints.importGR = &ImportGR;
        }
    });
    if (!loaded && error)
        *error = "the filter's process attach failed (its heap could not be created)";
    return loaded;
}

bool PrepareTiffReading(std::string *error) { return LoadFilter(std::string(), error); }

bool HostLoadsFilterModule() { return false; }

const FilterEntryPoints *LoadedFilter() { return loaded ? &entryPoints : nullptr; }

HDC AcquireReferenceDC(const ImportOptions &options, std::string *error)
{
    ReferenceDeviceSettings settings;
    settings.dpiX = options.deviceDpiX;
    settings.dpiY = options.deviceDpiY;
    settings.planes = options.devicePlanes;
    settings.bitsPerPixel = options.deviceBits;
    HDC hdc = CreateReferenceDC(&settings);
    if (!hdc && error)
        *error = "a reference device of " + std::to_string(options.deviceDpiX) + " x " +
                 std::to_string(options.deviceDpiY) + " dpi, " + std::to_string(options.devicePlanes) + " plane(s), " +
                 std::to_string(options.deviceBits) + " bits cannot be made";
    return hdc;
}

void ReleaseReferenceDC(HDC hdc) { DeleteDC(hdc); }
