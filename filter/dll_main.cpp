// The library entry point: creates the filter's private heap when the process
// attaches the library and destroys it when the process detaches it.
#include "filter/filter.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        // A second attach (a test harness loading twice) keeps the heap it has.
        if (filterHeap == NULL) {
            filterHeap = HeapCreate(0, 1, 0); // growable, serialised access
            if (filterHeap == NULL)
                return FALSE; // the library does not load
        }
    } else if (reason == DLL_PROCESS_DETACH) {
        if (filterHeap != NULL) {
            HeapDestroy(filterHeap);
            filterHeap = NULL;
        }
    }
    return TRUE;
}
