// Test controls of the portable platform layer, for tests, fuzzers, benchmarks
// and the native command line only; filter code never includes this header.
// Counters are process-wide and safe to read from any thread.
#pragma once

#include <stdint.h>

#include "platform/portable/win32_api.h"

// ---- reference device ----
// What a host's reference device context reports through GetDeviceCaps.
struct ReferenceDeviceSettings {
    int dpiX;         // LOGPIXELSX
    int dpiY;         // LOGPIXELSY
    int planes;       // PLANES
    int bitsPerPixel; // BITSPIXEL: 1, 4, 8 (a palette device), 16, 24 or 32
};

// A reference device context with these settings; release it with DeleteDC.
// Null for settings it cannot describe (bits other than the above, dpi < 0).
HDC CreateReferenceDC(const ReferenceDeviceSettings *settings);

// ---- saving a metafile ----
// Writes the bytes GetMetaFileBitsEx gives to the descriptor fd, at its
// position, straight from where the metafile holds them, so that a host saves
// a metafile without a copy of the whole. False for a handle that is no
// metafile or a failed write (fd is then left at an unknown position).
bool WriteMetaFileBitsToFile(HMETAFILE hmf, int fd);

// The next memory metafile begun on this thread (CreateMetaFileA(NULL)) is
// recorded into the file fd from offset on: its records are written there as
// they are finished, so that neither the whole metafile nor a copy of it is
// held in memory, and a host saving it into that file has nothing left to
// write. The metafile behaves as any other; fd must stay open until it is
// deleted. -1 withdraws a request that no recording took.
void RecordNextMetafileInFile(int fd, uint64_t offset);
// True when every byte of the closed metafile hmf stands in the file it was
// recorded into. False for a metafile recorded in memory, or when that file
// refused a write (a full volume): the metafile then holds in memory what it
// could not write there, and is whole all the same.
bool MetafileIsInFile(HMETAFILE hmf);
// True when the closed metafile hmf was recorded into a file (whole or not).
bool MetafileWasRecordedInFile(HMETAFILE hmf);
// Writes what the closed metafile hmf still holds in memory, and its header,
// into the file it was recorded into, once more (the volume may have room
// again); true when it then stands whole there (MetafileIsInFile). False,
// with errno from the write, when the file still refuses.
bool FinishMetafileInFile(HMETAFILE hmf);

// ---- failure injection ----
// Make the heap allocation that is the nth from now (1 = the next one) fail;
// 0 turns it off. HeapAlloc and HeapReAlloc on every heap count.
void FailNthHeapAllocation(uint32_t nth);

// Make every HeapAlloc and HeapReAlloc of more than bytes fail, as a heap that
// is short of memory would; 0 (the default) leaves only the layer's own 1 GiB
// cap. For fuzzing: an input's claims then cost at most this much per block.
void LimitHeapBlockBytes(uint64_t bytes);

// Fill heap blocks that are not asked to be zeroed with this byte (0-255), so a
// test sees any byte the filter hands on without writing it; -1 (the default)
// leaves them as malloc gives them, for valgrind.
void SetHeapFillByte(int fill);

enum GdiObjectKind { kGdiDC, kGdiBitmap, kGdiMetafile, kGdiPalette };
// Make the next creation of this kind of object fail (once).
void FailNextGdiCreation(GdiObjectKind kind);
// Make the nth creation from now (1 = the next) of any GDI object fail; 0 = off
// (which also drops pending FailNextGdiCreation requests). Creations are
// CreateCompatibleDC (kGdiDC), CreateBitmap and CreateCompatibleBitmap
// (kGdiBitmap), CreateMetaFileA (kGdiMetafile) and CreatePalette (kGdiPalette);
// reference DCs never fail.
void FailNthGdiCreation(uint32_t nth);
// Make a recording refuse any StretchDIBits or BitBlt record that would take it
// beyond this many bytes (as it does beyond 2 GiB, the default; 0 restores it).
void LimitMetafileBytes(uint64_t bytes);
// Turn off the GDI's pending failures and the limit above; part of what
// ClearFailureInjection does.
void ClearGdiFailureInjection();
// Turn off every pending failure injection.
void ClearFailureInjection();
// Make the next GlobalAlloc, or the next GlobalLock of a valid handle, fail (once).
void FailNextGlobalAlloc();
void FailNextGlobalLock();
// Turn off the kernel's pending failures (heap and global memory); part of
// what ClearFailureInjection does.
void ClearKernelFailureInjection();

// ---- pointer checks ----
// Make the pointer checks read the whole of /proc/self/maps, as on kernels
// without its per-address query, until called again with false.
void TurnOffMapsQuery(bool off);

// ---- processor faults ----
// Make the nth faultable call from now (1 = the next) raise a processor fault
// instead of running, once; 0 turns it off. Faultable are every GDI function
// the filter calls and CreateFileA, SetFilePointer, ReadFile, HeapAlloc and
// HeapReAlloc; never HeapFree, CloseHandle or the cursor calls. The native
// exception guard catches the fault, as the structured handler of the Windows
// build does; outside a guard (a count beyond the calls of the attempt, landing
// in a clean-up) it ends the process.
void RaiseFaultAtNthCall(uint32_t nth);
int64_t FaultableCallsMade(); // every faultable call so far, faulted ones included
int64_t FaultsRaised();

// ---- live counts ----
int64_t LiveHeapBlocks();      // blocks allocated on any heap and not freed
int64_t LiveHeaps();           // heaps created and not destroyed
int64_t LiveGlobalBlocks();    // GlobalAlloc blocks not freed
int64_t LiveFileHandles();     // CreateFileA handles not closed
int64_t LiveGdiObjects();      // memory DCs, bitmaps, palettes and open recordings not deleted
int64_t LiveMetafiles();       // closed metafiles (HMETAFILE) not deleted
int64_t HeapAllocationsMade(); // every successful HeapAlloc/HeapReAlloc so far
int64_t FileBytesRead();       // every byte ReadFile has delivered so far, on any handle
int64_t GdiCreationsMade();    // every successful GDI creation so far (as FailNthGdiCreation counts)
int64_t LiveReferenceDCs();    // CreateReferenceDC results not deleted
// The most bytes (as requested) live on all heaps together at any moment since
// the last ResetPeakHeapBytes, which starts a new measurement from the bytes
// live now.
int64_t PeakHeapBytes();
void ResetPeakHeapBytes();
// GDI calls that named a non-null handle the GDI does not know (never made or
// already deleted). Sound code makes none.
int64_t UnknownGdiHandleUses();
int64_t LiveHeapBlocksIn(HANDLE heap); // blocks live in this heap; -1 if it is no heap
// Calls that named a handle or block the layer does not know: a double free,
// a block freed on the wrong heap, a closed file handle. Sound code makes none.
int64_t UnknownHandleUses();

// ---- work counts ----
// What imports cost, counted since the process started (take the difference of
// two readings): reads that ReadFile answered and the bytes they delivered,
// bytes of records written into metafiles, and pixels that StretchDIBits and
// BitBlt read and wrote in memory bitmaps or recorded into metafiles.
struct WorkCounts {
    int64_t fileReads;
    int64_t fileBytesRead;
    int64_t metafileBytes;
    int64_t gdiPixels;
};
WorkCounts CurrentWorkCounts();
// Make StretchDIBits and BitBlt fail once the GDI pixels counted from now on
// pass this many; 0 (the default) turns the limit off. For fuzzing: the device
// pixels an input may ask for are then bounded.
void LimitGdiPixels(int64_t pixels);
WorkCounts WorkCountsSince(const WorkCounts &before); // now less before

// ---- cursor record ----
struct CursorRecord {
    int showCount;        // the display count ShowCursor keeps (starts at 0)
    HCURSOR current;      // the cursor now set on this thread
    int waitCursorSets;   // times the wait cursor was set
};
CursorRecord CurrentCursorRecord(); // of the calling thread
