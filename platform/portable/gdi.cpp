// Placeholder until the portable GDI layer lands: every creation fails.
#include "platform/portable/testing.h"

HDC CreateReferenceDC(const ReferenceDeviceSettings *) { return nullptr; }
void FailNextGdiCreation(GdiObjectKind) {}
void FailNthGdiCreation(uint32_t) {}
int64_t LiveGdiObjects() { return 0; }
int64_t LiveMetafiles() { return 0; }
int64_t GdiCreationsMade() { return 0; }

HDC WINAPI CreateMetaFileA(LPCSTR) { return nullptr; }
HMETAFILE WINAPI CloseMetaFile(HDC) { return nullptr; }
UINT WINAPI GetMetaFileBitsEx(HMETAFILE, UINT, LPVOID) { return 0; }
BOOL WINAPI DeleteMetaFile(HMETAFILE) { return FALSE; }
BOOL WINAPI SetWindowOrgEx(HDC, int, int, LPPOINT) { return FALSE; }
BOOL WINAPI SetWindowExtEx(HDC, int, int, LPSIZE) { return FALSE; }
int WINAPI SetStretchBltMode(HDC, int) { return 0; }
int WINAPI StretchDIBits(HDC, int, int, int, int, int, int, int, int, const void *, const BITMAPINFO *, UINT, DWORD)
{
    return 0;
}
BOOL WINAPI BitBlt(HDC, int, int, int, int, HDC, int, int, DWORD) { return FALSE; }
HDC WINAPI CreateCompatibleDC(HDC) { return nullptr; }
HBITMAP WINAPI CreateBitmap(int, int, UINT, UINT, const void *) { return nullptr; }
HBITMAP WINAPI CreateCompatibleBitmap(HDC, int, int) { return nullptr; }
HGDIOBJ WINAPI SelectObject(HDC, HGDIOBJ) { return nullptr; }
BOOL WINAPI DeleteDC(HDC) { return FALSE; }
BOOL WINAPI DeleteObject(HGDIOBJ) { return FALSE; }
HPALETTE WINAPI CreatePalette(const LOGPALETTE *) { return nullptr; }
HPALETTE WINAPI SelectPalette(HDC, HPALETTE, BOOL) { return nullptr; }
UINT WINAPI RealizePalette(HDC) { return 0; }
HGDIOBJ WINAPI GetStockObject(int) { return nullptr; }
int WINAPI GetDeviceCaps(HDC, int) { return 0; }
