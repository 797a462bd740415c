// The one header through which filter code sees the operating system.
// On Windows it is <windows.h>; elsewhere it is our own declaration of the
// subset the filter uses, implemented in platform/portable/.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "platform/portable/win32_api.h"
#endif
