// The filter's one private heap: created when the process attaches the library,
// destroyed when it detaches; every block of an import comes from it.
#pragma once

#include "platform/win32.h"

extern HANDLE filterHeap;
