// The filter's exported interface: the records the host passes, the three
// exported functions and the library's private heap.
#pragma once

#include <stdint.h>

#include "core/heap.h"
#include "platform/win32.h"

#ifdef _WIN32
#define FILTER_EXPORT extern "C"
#else
#define FILTER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// FilterInfo: a 20-byte movable global block made by GetFilterInfo.
enum : uint32_t {
    kFilterInfoSize = 20,
    kFilterInfoSignature = 0x30534244, // "DBS0"
};
#pragma pack(push, 1)
struct FilterInfo {
    uint32_t signature;
    uint32_t infoValue;
    uint8_t flags;     // bit 0: scale to the reference device; bit 2: window extent
    uint8_t reserved1;
    uint16_t unscaled; // 1, then 0 when an attempt scales
    uint16_t zoomNum;
    uint16_t zoomDen;
    uint32_t reserved2;
};

// ImportRequest: 276 bytes, only read. filePath is an ANSI string ended by a NUL.
enum : uint32_t { kImportRequestSize = 276, kFilePathSize = 260 };
struct ImportRequest {
    uint8_t reserved1[12];
    char filePath[kFilePathSize];
    uint8_t reserved2[4];
};

// ImportResult: 28 bytes, written only on success.
enum : uint32_t { kImportResultSize = 28 };
struct ImportResult {
    HMETAFILE metafile;
    RECT bounds;           // 0, 0, width extent, height extent
    uint32_t unitsPerInch; // devDpiX when scaled, else xDpi
};
#pragma pack(pop)
static_assert(sizeof(FilterInfo) == kFilterInfoSize, "FilterInfo layout");
static_assert(sizeof(ImportRequest) == kImportRequestSize, "ImportRequest layout");
static_assert(sizeof(ImportResult) == kImportResultSize, "ImportResult layout");

enum : uint8_t {
    kFlagScale = 1,  // bit 0 of FilterInfo::flags
    kFlagWindow = 4, // bit 2 of FilterInfo::flags
};


FILTER_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
FILTER_EXPORT uint16_t WINAPI GetFilterInfo(int32_t first, int32_t second, HGLOBAL *out);
FILTER_EXPORT void WINAPI GetFilterPref(void);
FILTER_EXPORT uint16_t WINAPI ImportGR(HDC hdcRef, const ImportRequest *request, ImportResult *result, HGLOBAL info);
