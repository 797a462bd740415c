// Windows test program: processor faults inside the real module. It loads
// quill_tif.flt as a host does and points the module's imports of every GDI
// function and of CreateFileA, SetFilePointer, ReadFile, HeapAlloc and
// HeapReAlloc at wrappers that count the calls and, on the one asked for,
// write through a null pointer: a real access violation with the filter's
// frames on the stack, which the module's guard must catch. The module itself
// carries no hook. After every import the module's private heap (HeapWalk)
// must hold the blocks it held before, every GDI object the module made must
// be gone, and the cursor must be as before.
//   quill_tif_fault_test [--module PATH] sweep FILE...      a fault at each call of a clean import in turn,
//                                                           unscaled and scaled to the screen
//   quill_tif_fault_test [--module PATH] repeat FILE NAME N [--scale]
//                                                           N imports, each faulting at the first call of NAME
//   quill_tif_fault_test [--module PATH] zoom FILE NUM DEN  one import scaled at zoom NUM/DEN, which must
//                                                           end in TIF_ERR_EXCEPTION (a zero divides)
// Prints one line per file and mode; exits nonzero when anything is left behind.
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "filter/filter.h"

namespace {

typedef uint16_t(WINAPI *GetFilterInfoFn)(int32_t, int32_t, HGLOBAL *);
typedef uint16_t(WINAPI *ImportGRFn)(HDC, const ImportRequest *, ImportResult *, HGLOBAL);

// ---- the fault ----

long gCountdown = 0;         // 0: off; else the calls left until the fault
const char *gFaultAt = NULL; // when set, only calls of this function count
long gCalls = 0;             // calls that counted since the last reset
long gFaults = 0;
int *volatile gNowhere = NULL;

void FaultPoint(const char *name)
{
    if (gFaultAt != NULL && strcmp(gFaultAt, name) != 0)
        return;
    ++gCalls;
    if (gCountdown != 0 && --gCountdown == 0) {
        ++gFaults;
        *gNowhere = 1; // an access violation
    }
}

// GDI objects the module made (devices, bitmaps, palettes, recordings, metafiles).
std::vector<HGDIOBJ> gMade;

void Made(HGDIOBJ h)
{
    if (h != NULL)
        gMade.push_back(h);
}

// ---- the wrappers, each forwarding to the real function ----

#define REAL(name) static decltype(&::name) real_##name
REAL(BitBlt);
REAL(CloseMetaFile);
REAL(CreateBitmap);
REAL(CreateCompatibleBitmap);
REAL(CreateCompatibleDC);
REAL(CreateMetaFileA);
REAL(CreatePalette);
REAL(DeleteDC);
REAL(DeleteMetaFile);
REAL(DeleteObject);
REAL(GetDeviceCaps);
REAL(GetStockObject);
REAL(RealizePalette);
REAL(SelectObject);
REAL(SelectPalette);
REAL(SetStretchBltMode);
REAL(SetWindowExtEx);
REAL(SetWindowOrgEx);
REAL(StretchDIBits);
REAL(CreateFileA);
REAL(SetFilePointer);
REAL(ReadFile);
REAL(HeapAlloc);
REAL(HeapReAlloc);
#undef REAL

BOOL WINAPI W_BitBlt(HDC a, int b, int c, int d, int e, HDC f, int g, int h, DWORD i)
{
    FaultPoint("BitBlt");
    return real_BitBlt(a, b, c, d, e, f, g, h, i);
}
HMETAFILE WINAPI W_CloseMetaFile(HDC a)
{
    FaultPoint("CloseMetaFile");
    HMETAFILE m = real_CloseMetaFile(a);
    Made((HGDIOBJ)m);
    return m;
}
HBITMAP WINAPI W_CreateBitmap(int a, int b, UINT c, UINT d, const void *e)
{
    FaultPoint("CreateBitmap");
    HBITMAP h = real_CreateBitmap(a, b, c, d, e);
    Made(h);
    return h;
}
HBITMAP WINAPI W_CreateCompatibleBitmap(HDC a, int b, int c)
{
    FaultPoint("CreateCompatibleBitmap");
    HBITMAP h = real_CreateCompatibleBitmap(a, b, c);
    Made(h);
    return h;
}
HDC WINAPI W_CreateCompatibleDC(HDC a)
{
    FaultPoint("CreateCompatibleDC");
    HDC h = real_CreateCompatibleDC(a);
    Made(h);
    return h;
}
HDC WINAPI W_CreateMetaFileA(LPCSTR a)
{
    FaultPoint("CreateMetaFileA");
    HDC h = real_CreateMetaFileA(a);
    Made(h);
    return h;
}
HPALETTE WINAPI W_CreatePalette(const LOGPALETTE *a)
{
    FaultPoint("CreatePalette");
    HPALETTE h = real_CreatePalette(a);
    Made(h);
    return h;
}
BOOL WINAPI W_DeleteDC(HDC a)
{
    FaultPoint("DeleteDC");
    return real_DeleteDC(a);
}
BOOL WINAPI W_DeleteMetaFile(HMETAFILE a)
{
    FaultPoint("DeleteMetaFile");
    return real_DeleteMetaFile(a);
}
BOOL WINAPI W_DeleteObject(HGDIOBJ a)
{
    FaultPoint("DeleteObject");
    return real_DeleteObject(a);
}
int WINAPI W_GetDeviceCaps(HDC a, int b)
{
    FaultPoint("GetDeviceCaps");
    return real_GetDeviceCaps(a, b);
}
HGDIOBJ WINAPI W_GetStockObject(int a)
{
    FaultPoint("GetStockObject");
    return real_GetStockObject(a);
}
UINT WINAPI W_RealizePalette(HDC a)
{
    FaultPoint("RealizePalette");
    return real_RealizePalette(a);
}
HGDIOBJ WINAPI W_SelectObject(HDC a, HGDIOBJ b)
{
    FaultPoint("SelectObject");
    return real_SelectObject(a, b);
}
HPALETTE WINAPI W_SelectPalette(HDC a, HPALETTE b, BOOL c)
{
    FaultPoint("SelectPalette");
    return real_SelectPalette(a, b, c);
}
int WINAPI W_SetStretchBltMode(HDC a, int b)
{
    FaultPoint("SetStretchBltMode");
    return real_SetStretchBltMode(a, b);
}
BOOL WINAPI W_SetWindowExtEx(HDC a, int b, int c, LPSIZE d)
{
    FaultPoint("SetWindowExtEx");
    return real_SetWindowExtEx(a, b, c, d);
}
BOOL WINAPI W_SetWindowOrgEx(HDC a, int b, int c, LPPOINT d)
{
    FaultPoint("SetWindowOrgEx");
    return real_SetWindowOrgEx(a, b, c, d);
}
int WINAPI W_StretchDIBits(HDC a, int b, int c, int d, int e, int f, int g, int h, int i, const void *j,
                           const BITMAPINFO *k, UINT l, DWORD m)
{
    FaultPoint("StretchDIBits");
    return real_StretchDIBits(a, b, c, d, e, f, g, h, i, j, k, l, m);
}
HANDLE WINAPI W_CreateFileA(LPCSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g)
{
    FaultPoint("CreateFileA");
    return real_CreateFileA(a, b, c, d, e, f, g);
}
DWORD WINAPI W_SetFilePointer(HANDLE a, LONG b, PLONG c, DWORD d)
{
    FaultPoint("SetFilePointer");
    return real_SetFilePointer(a, b, c, d);
}
BOOL WINAPI W_ReadFile(HANDLE a, LPVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e)
{
    FaultPoint("ReadFile");
    return real_ReadFile(a, b, c, d, e);
}
LPVOID WINAPI W_HeapAlloc(HANDLE a, DWORD b, SIZE_T c)
{
    FaultPoint("HeapAlloc");
    return real_HeapAlloc(a, b, c);
}
LPVOID WINAPI W_HeapReAlloc(HANDLE a, DWORD b, LPVOID c, SIZE_T d)
{
    FaultPoint("HeapReAlloc");
    return real_HeapReAlloc(a, b, c, d);
}

struct Hook {
    const char *dll;
    const char *name;
    void *wrapper;
    void **real;
};

#define HOOK(dll, name) {dll, #name, (void *)W_##name, (void **)&real_##name}
const Hook kHooks[] = {
    HOOK("GDI32.dll", BitBlt),
    HOOK("GDI32.dll", CloseMetaFile),
    HOOK("GDI32.dll", CreateBitmap),
    HOOK("GDI32.dll", CreateCompatibleBitmap),
    HOOK("GDI32.dll", CreateCompatibleDC),
    HOOK("GDI32.dll", CreateMetaFileA),
    HOOK("GDI32.dll", CreatePalette),
    HOOK("GDI32.dll", DeleteDC),
    HOOK("GDI32.dll", DeleteMetaFile),
    HOOK("GDI32.dll", DeleteObject),
    HOOK("GDI32.dll", GetDeviceCaps),
    HOOK("GDI32.dll", GetStockObject),
    HOOK("GDI32.dll", RealizePalette),
    HOOK("GDI32.dll", SelectObject),
    HOOK("GDI32.dll", SelectPalette),
    HOOK("GDI32.dll", SetStretchBltMode),
    HOOK("GDI32.dll", SetWindowExtEx),
    HOOK("GDI32.dll", SetWindowOrgEx),
    HOOK("GDI32.dll", StretchDIBits),
    HOOK("KERNEL32.dll", CreateFileA),
    HOOK("KERNEL32.dll", SetFilePointer),
    HOOK("KERNEL32.dll", ReadFile),
    HOOK("KERNEL32.dll", HeapAlloc),
    HOOK("KERNEL32.dll", HeapReAlloc),
};
#undef HOOK

// Points the module's import slots of the functions above at the wrappers.
// Every GDI32 import must have a wrapper, so that no GDI call goes uncounted.
bool HookImports(HMODULE module)
{
    BYTE *base = (BYTE *)module;
    IMAGE_NT_HEADERS *nt = (IMAGE_NT_HEADERS *)(base + ((IMAGE_DOS_HEADER *)base)->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int hooked = 0;
    bool ok = true;
    for (IMAGE_IMPORT_DESCRIPTOR *d = (IMAGE_IMPORT_DESCRIPTOR *)(base + dir.VirtualAddress); d->Name != 0; ++d) {
        const char *dll = (const char *)(base + d->Name);
        IMAGE_THUNK_DATA *names = (IMAGE_THUNK_DATA *)(base + d->OriginalFirstThunk);
        IMAGE_THUNK_DATA *slots = (IMAGE_THUNK_DATA *)(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const char *name = (const char *)((IMAGE_IMPORT_BY_NAME *)(base + names->u1.AddressOfData))->Name;
            const Hook *hook = NULL;
            for (const Hook &h : kHooks)
                if (_stricmp(h.dll, dll) == 0 && strcmp(h.name, name) == 0)
                    hook = &h;
            if (hook == NULL) {
                if (_stricmp(dll, "GDI32.dll") == 0) {
                    printf("FAIL the module imports %s!%s, which has no wrapper\n", dll, name);
                    ok = false;
                }
                continue;
            }
            DWORD old;
            if (!VirtualProtect(&slots->u1.Function, sizeof(void *), PAGE_READWRITE, &old))
                return false;
            *hook->real = (void *)slots->u1.Function;
            slots->u1.Function = (ULONG_PTR)hook->wrapper;
            VirtualProtect(&slots->u1.Function, sizeof(void *), old, &old);
            ++hooked;
        }
    }
    if (hooked != (int)(sizeof kHooks / sizeof kHooks[0])) {
        printf("FAIL %d of %d imports hooked\n", hooked, (int)(sizeof kHooks / sizeof kHooks[0]));
        ok = false;
    }
    return ok;
}

// ---- what an import leaves ----

struct HeapFigures {
    long blocks;
    unsigned long long bytes;
};

HeapFigures LiveInHeap(HANDLE heap)
{
    HeapFigures f = {0, 0};
    PROCESS_HEAP_ENTRY e;
    e.lpData = NULL;
    HeapLock(heap);
    while (HeapWalk(heap, &e)) {
        if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
            ++f.blocks;
            f.bytes += e.cbData;
        }
    }
    HeapUnlock(heap);
    return f;
}

std::vector<HANDLE> ProcessHeaps()
{
    std::vector<HANDLE> heaps(GetProcessHeaps(0, NULL) + 16);
    heaps.resize(GetProcessHeaps((DWORD)heaps.size(), heaps.data()));
    return heaps;
}

int ShowCount()
{
    int n = ShowCursor(TRUE) - 1;
    ShowCursor(FALSE);
    return n;
}

struct Host {
    HMODULE module;
    HANDLE heap; // the module's private heap
    GetFilterInfoFn getFilterInfo;
    ImportGRFn importGR;
    HDC screen;
};

struct Outcome {
    uint16_t code;
    long blocksLeft;
    long long bytesLeft;
    long gdiLeft;
    bool cursorChanged;
};

Outcome ImportOnce(Host &host, const char *path, bool scale, uint16_t zoomNum = 1, uint16_t zoomDen = 1)
{
    HGLOBAL info = NULL;
    if (host.getFilterInfo(0, 0, &info) != 2 || info == NULL) {
        printf("FAIL GetFilterInfo\n");
        exit(1);
    }
    FilterInfo *fi = (FilterInfo *)GlobalLock(info);
    fi->flags = scale ? QUILL_TIF_FLAG_SCALE | QUILL_TIF_FLAG_WINDOW : QUILL_TIF_FLAG_WINDOW;
    fi->zoomNum = zoomNum;
    fi->zoomDen = zoomDen;
    GlobalUnlock(info);
    ImportRequest request;
    memset(&request, 0, sizeof request);
    strncpy(request.filePath, path, sizeof request.filePath - 1);
    ImportResult result;
    memset(&result, 0, sizeof result);

    HeapFigures before = LiveInHeap(host.heap);
    HCURSOR cursor = GetCursor();
    int shown = ShowCount();
    gMade.clear();
    Outcome o;
    o.code = host.importGR(host.screen, &request, &result, info);
    gCountdown = 0;
    if (o.code == 0)
        DeleteMetaFile(result.metafile);
    HeapFigures after = LiveInHeap(host.heap);
    o.blocksLeft = after.blocks - before.blocks;
    o.bytesLeft = (long long)after.bytes - (long long)before.bytes;
    o.gdiLeft = 0;
    for (HGDIOBJ h : gMade)
        if (GetObjectType(h) != 0)
            ++o.gdiLeft;
    o.cursorChanged = GetCursor() != cursor || ShowCount() != shown;
    GlobalFree(info);
    return o;
}

bool LoadHost(const char *modulePath, Host *host)
{
    std::vector<HANDLE> heapsBefore = ProcessHeaps();
    host->module = LoadLibraryA(modulePath);
    if (host->module == NULL) {
        printf("FAIL cannot load %s\n", modulePath);
        return false;
    }
    host->heap = NULL;
    for (HANDLE h : ProcessHeaps()) {
        bool old = false;
        for (HANDLE b : heapsBefore)
            old = old || b == h;
        if (!old)
            host->heap = h;
    }
    host->getFilterInfo = (GetFilterInfoFn)(void *)GetProcAddress(host->module, "GetFilterInfo");
    host->importGR = (ImportGRFn)(void *)GetProcAddress(host->module, "ImportGR");
    host->screen = GetDC(NULL);
    if (host->heap == NULL || host->getFilterInfo == NULL || host->importGR == NULL || host->screen == NULL) {
        printf("FAIL the module's heap or exports were not found\n");
        return false;
    }
    // The cursor the import must restore: with none set, it would keep the wait cursor.
    SetCursor(LoadCursorA(NULL, IDC_ARROW));
    return HookImports(host->module);
}

// A fault at each counted call of a clean import in turn.
bool Sweep(Host &host, const char *path, bool scale)
{
    gFaultAt = NULL;
    gCountdown = 0;
    gCalls = 0;
    Outcome clean = ImportOnce(host, path, scale);
    long calls = gCalls;
    const char *mode = scale ? "scaled to the screen" : "unscaled";
    if (clean.code != 0) {
        printf("FAIL %s, %s: a clean import gives %u\n", path, mode, clean.code);
        return false;
    }
    long faults = 0, notCaught = 0, leaking = 0, blocks = 0, gdi = 0, cursor = 0;
    long long bytes = 0;
    for (long n = 1; n <= calls; ++n) {
        long faultsBefore = gFaults;
        gCalls = 0;
        gCountdown = n;
        Outcome o = ImportOnce(host, path, scale);
        faults += gFaults - faultsBefore;
        if (gFaults != faultsBefore + 1 || o.code != 5381)
            ++notCaught;
        if (o.blocksLeft != 0 || o.gdiLeft != 0)
            ++leaking;
        blocks += o.blocksLeft;
        bytes += o.bytesLeft;
        gdi += o.gdiLeft;
        cursor += o.cursorChanged ? 1 : 0;
    }
    bool ok = notCaught == 0 && leaking == 0 && cursor == 0 && clean.blocksLeft == 0 && clean.gdiLeft == 0;
    printf("%s %s, %s: %ld faults over %ld calls, %ld not ending in TIF_ERR_EXCEPTION; left behind: %ld heap "
           "blocks (%lld bytes), %ld GDI objects, %ld cursor changes\n",
           ok ? "ok  " : "FAIL", path, mode, faults, calls, notCaught, blocks, bytes, gdi, cursor);
    return ok;
}

// count imports, each faulting at the first call of one function.
bool Repeat(Host &host, const char *path, const char *name, long count, bool scale)
{
    gFaultAt = name;
    long faults = 0, blocks = 0, gdi = 0, cursor = 0, notCaught = 0;
    long long bytes = 0;
    for (long i = 0; i < count; ++i) {
        long faultsBefore = gFaults;
        gCountdown = 1;
        Outcome o = ImportOnce(host, path, scale);
        faults += gFaults - faultsBefore;
        notCaught += o.code != 5381 ? 1 : 0;
        blocks += o.blocksLeft;
        bytes += o.bytesLeft;
        gdi += o.gdiLeft;
        cursor += o.cursorChanged ? 1 : 0;
    }
    gFaultAt = NULL;
    bool ok = faults == count && notCaught == 0 && blocks == 0 && gdi == 0 && cursor == 0;
    printf("%s %s, %s, fault at the first %s: %ld faults caught in %ld imports; left behind: %ld heap blocks "
           "(%lld bytes), %ld GDI objects, %ld cursor changes\n",
           ok ? "ok  " : "FAIL", path, scale ? "scaled to the screen" : "unscaled", name, faults - notCaught, count,
           blocks, bytes, gdi, cursor);
    return ok;
}

// One scaled import at a zoom whose zero the scaling set-up or the band
// limit divides by: the guard must turn the fault into TIF_ERR_EXCEPTION,
// with nothing left behind and no retry.
bool Zoom(Host &host, const char *path, long num, long den)
{
    gFaultAt = NULL;
    gCountdown = 0;
    Outcome o = ImportOnce(host, path, true, (uint16_t)num, (uint16_t)den);
    bool ok = o.code == 5381 && o.blocksLeft == 0 && o.gdiLeft == 0 && !o.cursorChanged;
    printf("%s %s, scaled at zoom %ld/%ld: result %u; left behind: %ld heap blocks, %ld GDI objects, %s\n",
           ok ? "ok  " : "FAIL", path, num, den, o.code, o.blocksLeft, o.gdiLeft,
           o.cursorChanged ? "a cursor change" : "no cursor change");
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    int a = 1;
    const char *modulePath = "quill_tif.flt";
    if (a + 1 < argc && strcmp(argv[a], "--module") == 0) {
        modulePath = argv[a + 1];
        a += 2;
    }
    if (a >= argc) {
        fprintf(stderr, "usage: quill_tif_fault_test [--module PATH] sweep FILE... | repeat FILE NAME N [--scale] | "
                        "zoom FILE NUM DEN\n");
        return 2;
    }
    Host host;
    if (!LoadHost(modulePath, &host))
        return 1;
    bool ok = true;
    if (strcmp(argv[a], "sweep") == 0) {
        for (int i = a + 1; i < argc; ++i)
            for (bool scale : {false, true})
                ok = Sweep(host, argv[i], scale) && ok;
    } else if (strcmp(argv[a], "repeat") == 0 && a + 3 < argc) {
        bool scale = a + 4 < argc && strcmp(argv[a + 4], "--scale") == 0;
        ok = Repeat(host, argv[a + 1], argv[a + 2], atol(argv[a + 3]), scale);
    } else if (strcmp(argv[a], "zoom") == 0 && a + 3 < argc) {
        ok = Zoom(host, argv[a + 1], atol(argv[a + 2]), atol(argv[a + 3]));
    } else {
        fprintf(stderr, "unknown command %s\n", argv[a]);
        return 2;
    }
    return ok ? 0 : 1;
}
