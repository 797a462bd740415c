// How the host reaches the filter and its reference device: linked in and a
// described device (native), or a loaded module and the screen (Windows). The
// two implementations are filter_loader_native.cpp and filter_loader_windows.cpp.
#pragma once

#include <string>

#include "filter/filter.h"
#include "host/import/import_file.h"

struct FilterEntryPoints {
    decltype(&GetFilterInfo) getFilterInfo = nullptr;
    decltype(&ImportGR) importGR = nullptr;
};

// The entry points once LoadFilter has succeeded, else null.
const FilterEntryPoints *LoadedFilter();

// The reference device for one import; null with *error when it cannot be had.
HDC AcquireReferenceDC(const ImportOptions &options, std::string *error);
void ReleaseReferenceDC(HDC hdc);

// Makes ready the heap that tiff/'s reading of a file takes its arrays from,
// for a host that describes a file through tiff/ itself: natively the filter's
// own, which loading it makes; in quill-tif.exe the program's own copy of
// tiff/ and core/, whose heap it makes once. False with *error when it cannot.
bool PrepareTiffReading(std::string *error);

// True where the filter is a module loaded at run time (Windows), so that the
// reference device is the screen; false where it is linked in and the device
// is described by ImportOptions.
bool HostLoadsFilterModule();
