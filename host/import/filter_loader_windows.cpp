// Windows build: the filter is the module quill_tif.flt, loaded as a host
// loads it (by its UTF-16 name, so that a folder of any name will do), its
// entry points found by name and checked against their ordinals; the
// reference device is the screen.
#include <stdio.h>

#include "core/heap.h"
#include "host/import/filter_loader.h"
#include "host/system/wide_text_windows.h"

namespace {

FilterEntryPoints entryPoints;
HMODULE module = nullptr;

std::string ModuleBesideProgram()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, &path[0], (DWORD)path.size());
        if (n == 0 || path.size() > 32768)
            return "quill_tif.flt";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::string dir = Utf8FromWide(path);
    size_t slash = dir.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : dir.substr(0, slash + 1)) + "quill_tif.flt";
}

std::string LastError(const char *what, const std::string &path)
{
    char text[64];
    snprintf(text, sizeof text, " (error %lu)", (unsigned long)GetLastError());
    return std::string(what) + " " + path + text;
}

// GetProcAddress gives a generic function pointer; void (*)(void) converts to
// any function pointer type without a cast-function-type warning.
template <typename Fn>
Fn AsEntryPoint(FARPROC p)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(p));
}

} // namespace

bool LoadFilter(const std::string &modulePath, std::string *error)
{
    if (module)
        return true;
    std::string path = modulePath.empty() ? ModuleBesideProgram() : modulePath;
    HMODULE h = LoadLibraryW(WideFromUtf8(path).c_str());
    if (!h) {
        if (error)
            *error = LastError("cannot load", path);
        return false;
    }
    static const char *const kNames[3] = {"GetFilterInfo", "GetFilterPref", "ImportGR"};
    FARPROC byName[3];
    for (int i = 0; i < 3; ++i) {
        byName[i] = GetProcAddress(h, kNames[i]);
        FARPROC byOrdinal = GetProcAddress(h, MAKEINTRESOURCEA(i + 1));
        std::string problem;
        if (!byName[i])
            problem = std::string("does not export ") + kNames[i];
        else if (byOrdinal != byName[i])
            problem = std::string("does not export ") + kNames[i] + " as ordinal " + std::to_string(i + 1);
        if (!problem.empty()) {
            FreeLibrary(h);
            if (error)
                *error = path + " " + problem;
            return false;
        }
    }
    entryPoints.getFilterInfo = AsEntryPoint<decltype(&GetFilterInfo)>(byName[0]);
    entryPoints.importGR = AsEntryPoint<decltype(&ImportGR)>(byName[2]);
    module = h;
    return true;
}

bool PrepareTiffReading(std::string *error)
{
    // A function's static is made once, whichever thread comes first.
    static const bool made = [] {
        filterHeap = HeapCreate(0, 1, 0); // growable, serialised access, as the module's own
        return filterHeap != NULL;
    }();
    if (!made && error)
        *error = "the heap for reading the file cannot be created";
    return made;
}

bool HostLoadsFilterModule() { return true; }

const FilterEntryPoints *LoadedFilter() { return module ? &entryPoints : nullptr; }

HDC AcquireReferenceDC(const ImportOptions &, std::string *error)
{
    HDC hdc = GetDC(nullptr);
    if (!hdc && error)
        *error = "the screen device context cannot be had";
    return hdc;
}

void ReleaseReferenceDC(HDC hdc) { ReleaseDC(nullptr, hdc); }
