// Our declaration, under the Windows names and with the documented Windows
// values and record layouts, of the kernel, GDI and user functions the filter
// and the host side call. Implemented in kernel.cpp, gdi.cpp and user.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define WINAPI
#define APIENTRY
#define CALLBACK

// Lets code written for the Windows API compile elsewhere, by giving it the types, constants,
// record layouts and prototypes it names. The integer types have fixed widths so that records read
// from or written to bytes keep their Windows sizes. Objects are named by handles that callers
// only pass back. A recording, for example, begins with CreateMetaFileA, takes drawing calls on
// the HDC it gave, and ends with CloseMetaFile, whose HMETAFILE GetMetaFileBitsEx then reads.
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
// Must stay 32 bits wide: the long of most 64-bit Unix systems has 64, which would enlarge RECT
// and BITMAPINFOHEADER and trip the layout assertions below.
typedef int32_t LONG;
typedef uint32_t UINT;
typedef int INT;
typedef char CHAR;
typedef void VOID;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef DWORD *LPDWORD;
typedef LONG *PLONG;
typedef uintptr_t UINT_PTR;
typedef size_t SIZE_T;
typedef uintptr_t ULONG_PTR;
typedef int16_t SHORT;
typedef uint32_t COLORREF;

#define TRUE 1
#define FALSE 0

// Gives each kind of handle a struct type of its own, so that the compiler refuses an HBITMAP
// where an HDC is wanted. The layer can also define objects of that struct and hand out their
// addresses, as user.cpp does for the two cursors.
#define DECLARE_PORTABLE_HANDLE(name) \
    struct name##__ {                 \
        int unused;                   \
    };                                \
    typedef struct name##__ *name

typedef void *HANDLE;
typedef void *HGDIOBJ;
DECLARE_PORTABLE_HANDLE(HINSTANCE);
typedef HINSTANCE HMODULE;
DECLARE_PORTABLE_HANDLE(HDC);
DECLARE_PORTABLE_HANDLE(HBITMAP);
DECLARE_PORTABLE_HANDLE(HPALETTE);
DECLARE_PORTABLE_HANDLE(HMETAFILE);
DECLARE_PORTABLE_HANDLE(HCURSOR);
typedef HANDLE HGLOBAL;

typedef struct _SECURITY_ATTRIBUTES *LPSECURITY_ATTRIBUTES;
typedef struct _OVERLAPPED *LPOVERLAPPED;

// ---- kernel ----
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define GENERIC_READ 0x80000000u
#define FILE_SHARE_READ 0x00000001u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

#define HEAP_ZERO_MEMORY 0x00000008u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u

#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                          DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
DWORD WINAPI SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod);
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WINAPI CloseHandle(HANDLE object);

HANDLE WINAPI HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize);
LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID mem, SIZE_T bytes);
BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID mem);
BOOL WINAPI HeapDestroy(HANDLE heap);

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID WINAPI GlobalLock(HGLOBAL mem);
BOOL WINAPI GlobalUnlock(HGLOBAL mem);
HGLOBAL WINAPI GlobalFree(HGLOBAL mem);

BOOL WINAPI IsBadReadPtr(const void *p, UINT_PTR bytes);
BOOL WINAPI IsBadWritePtr(LPVOID p, UINT_PTR bytes);
BOOL WINAPI IsBadStringPtrA(LPCSTR s, UINT_PTR max);

// ---- GDI records ----
#pragma pack(push, 2)
typedef struct tagRECT {
    LONG left, top, right, bottom;
} RECT;

typedef struct tagPOINT {
    LONG x, y;
} POINT, *LPPOINT;

typedef struct tagSIZE {
    LONG cx, cy;
} SIZE, *LPSIZE;

// Blue comes first here but red comes first in PALETTEENTRY, so colours must be copied between the
// two member by member, not as a block.
typedef struct tagRGBQUAD {
    BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    // Stands for a table of as many entries as the depth needs, so sizeof(BITMAPINFO) is too small
    // for most palettes: 256 colours take 40 + 256 * 4 = 1064 bytes.
    RGBQUAD bmiColors[1];
} BITMAPINFO;

typedef struct tagPALETTEENTRY {
    BYTE peRed, peGreen, peBlue, peFlags;
} PALETTEENTRY;

typedef struct tagLOGPALETTE {
    WORD palVersion;
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[1];
} LOGPALETTE;
#pragma pack(pop)

static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER layout");
static_assert(sizeof(RGBQUAD) == 4, "RGBQUAD layout");
static_assert(sizeof(RECT) == 16, "RECT layout");
static_assert(sizeof(LOGPALETTE) == 8, "LOGPALETTE layout");

#define BI_RGB 0u
#define BI_BITFIELDS 3u
#define DIB_RGB_COLORS 0u
#define SRCCOPY 0x00CC0020u
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
#define DEFAULT_PALETTE 15

#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define RASTERCAPS 38
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define RC_PALETTE 0x0100

#define GDI_ERROR 0xFFFFFFFFu

HDC WINAPI CreateMetaFileA(LPCSTR fileName);
HMETAFILE WINAPI CloseMetaFile(HDC hdc);
// By the Windows contract a null data pointer asks only for the size in bytes, so callers call
// twice: once to size the buffer, once to fill it.
UINT WINAPI GetMetaFileBitsEx(HMETAFILE hmf, UINT bytes, LPVOID data);
BOOL WINAPI DeleteMetaFile(HMETAFILE hmf);
BOOL WINAPI SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT old);
BOOL WINAPI SetWindowExtEx(HDC hdc, int x, int y, LPSIZE old);
int WINAPI SetStretchBltMode(HDC hdc, int mode);
int WINAPI StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                         int srcHeight, const void *bits, const BITMAPINFO *bmi, UINT usage, DWORD rop);
BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
HDC WINAPI CreateCompatibleDC(HDC hdc);
HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void *bits);
HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// Returns the object selected before. Callers keep it and select it again before they delete their
// own, since Windows does not allow deleting a bitmap that is still selected.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
BOOL WINAPI DeleteDC(HDC hdc);
BOOL WINAPI DeleteObject(HGDIOBJ ho);
HPALETTE WINAPI CreatePalette(const LOGPALETTE *plpal);
HPALETTE WINAPI SelectPalette(HDC hdc, HPALETTE hPal, BOOL forceBkgd);
UINT WINAPI RealizePalette(HDC hdc);
HGDIOBJ WINAPI GetStockObject(int i);
int WINAPI GetDeviceCaps(HDC hdc, int index);

// ---- user ----
#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)((WORD)(i)))
// A number in the place of a pointer, not the address of a string. LoadCursorA compares it as an
// address, and it must not be read through.
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_WAIT MAKEINTRESOURCEA(32514)

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR cursorName);
HCURSOR WINAPI SetCursor(HCURSOR cursor);
int WINAPI ShowCursor(BOOL show);
