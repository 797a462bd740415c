// The filter's heap handle, the only state the filter keeps between calls;
// the library entry point creates and destroys the heap itself.
#include "core/heap.h"

HANDLE filterHeap = NULL;
