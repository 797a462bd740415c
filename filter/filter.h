// The filter's exported interface: the records and entry points of the public
// header, as the filter defines them, the library entry point and the private
// heap. The platform header comes first: natively it declares the Windows
// types the public header takes from <windows.h>.
#pragma once

#include <stdint.h>

#include "core/heap.h"
#include "platform/win32.h"
#include "include/quill_tif.h"

#ifdef _WIN32
#define FILTER_EXPORT extern "C"
#else
#define FILTER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

FILTER_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
