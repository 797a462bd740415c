// GDI part of the portable platform layer: the handle registry, reference and
// memory device contexts, bitmaps, logical palettes, stock objects, device
// capabilities and the test controls. A handle is the address of its record;
// every call looks it up first, so an unknown or deleted handle fails the call
// and is never dereferenced. Pixel work lives in gdi_pixels.cpp, the metafile
// recorder in gdi_metafile.cpp.
#include <string.h>

#include <atomic>
#include <new>
#include <unordered_map>

#include "platform/portable/fault_point.h"
#include "platform/portable/gdi_internal.h"
#include "platform/portable/work_counts.h"

namespace gdi {
namespace {

// GetDeviceCaps indexes and values this layer answers beyond win32_api.h's.
constexpr int kTechnology = 2;
constexpr int kDtRasDisplay = 1;
constexpr int kDtMetafile = 5;
constexpr int kRcBitBlt = 0x0001;
constexpr int kRcBitmap64 = 0x0008;
constexpr int kRcDiBitmap = 0x0080;
constexpr int kRcDibToDev = 0x0200;
constexpr int kRcStretchBlt = 0x0800;
constexpr int kRcStretchDib = 0x2000;

std::atomic<int64_t> gLiveGdiObjects{0};
std::atomic<int64_t> gLiveMetafiles{0};
std::atomic<int64_t> gLiveReferenceDCs{0};
std::atomic<int64_t> gCreationsMade{0};
std::atomic<int64_t> gUnknownGdiHandles{0};

std::mutex gInjectionLock;
uint32_t gFailNthCountdown = 0;
bool gFailNext[4] = {false, false, false, false};

std::unordered_map<const void *, std::shared_ptr<Object>> &Registry()
{
    static auto *registry = new std::unordered_map<const void *, std::shared_ptr<Object>>();
    return *registry;
}

std::atomic<int64_t> &CounterFor(Kind kind)
{
    switch (kind) {
    case Kind::kReferenceDC: return gLiveReferenceDCs;
    case Kind::kMetafile: return gLiveMetafiles;
    default: return gLiveGdiObjects;
    }
}

std::shared_ptr<Palette> MakeStockPalette()
{
    auto palette = std::make_shared<Palette>();
    palette->stock = true;
    palette->entries.assign(kDefaultPaletteEntries, kDefaultPaletteEntries + 20);
    return palette;
}

std::shared_ptr<Bitmap> MakeStockBitmap()
{
    std::shared_ptr<Bitmap> bitmap = MakeBitmap(1, 1, 1);
    bitmap->stock = true;
    return bitmap;
}

} // namespace

// Windows' 20 static colours, the stock DEFAULT_PALETTE.
const PALETTEENTRY kDefaultPaletteEntries[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

// The 16 standard VGA colours, in the order of a 4-bit DIB's default table.
const RGBQUAD kVgaColours[16] = {
    {0, 0, 0, 0},     {0, 0, 128, 0},   {0, 128, 0, 0},   {0, 128, 128, 0}, {128, 0, 0, 0},   {128, 0, 128, 0},
    {128, 128, 0, 0}, {192, 192, 192, 0}, {128, 128, 128, 0}, {0, 0, 255, 0}, {0, 255, 0, 0},   {0, 255, 255, 0},
    {255, 0, 0, 0},   {255, 0, 255, 0}, {255, 255, 0, 0}, {255, 255, 255, 0},
};

std::shared_ptr<Palette> StockPalette()
{
    static const std::shared_ptr<Palette> palette = MakeStockPalette();
    return palette;
}

std::shared_ptr<Bitmap> StockBitmap()
{
    static const std::shared_ptr<Bitmap> bitmap = MakeStockBitmap();
    return bitmap;
}

int DeviceDepth(const Device &device)
{
    int64_t c = int64_t(device.planes) * device.bitsPerPixel;
    if (c <= 1) return 1;
    if (c <= 4) return 4;
    if (c <= 8) return 8;
    if (c <= 16) return 16;
    if (c <= 24) return 24;
    return 32;
}

bool FitsI16(int64_t v) { return v >= -32768 && v <= 32767; }

std::mutex &RegistryLock()
{
    static auto *lock = new std::mutex();
    return *lock;
}

std::shared_ptr<Object> FindLocked(const void *handle)
{
    if (handle == nullptr) return nullptr;
    if (handle == StockPalette().get()) return StockPalette();
    if (handle == StockBitmap().get()) return StockBitmap();
    auto it = Registry().find(handle);
    if (it == Registry().end()) {
        gUnknownGdiHandles.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    return it->second;
}

std::shared_ptr<Object> Find(const void *handle)
{
    std::lock_guard<std::mutex> lock(RegistryLock());
    return FindLocked(handle);
}

std::shared_ptr<DC> FindDC(const void *handle)
{
    std::shared_ptr<Object> object = Find(handle);
    if (!object) return nullptr;
    if (object->kind != Kind::kReferenceDC && object->kind != Kind::kMemoryDC && object->kind != Kind::kRecorderDC) {
        return nullptr;
    }
    return std::static_pointer_cast<DC>(object);
}

void *Register(std::shared_ptr<Object> object)
{
    void *handle = object.get();
    Kind kind = object->kind;
    {
        std::lock_guard<std::mutex> lock(RegistryLock());
        Registry().emplace(handle, std::move(object));
    }
    CounterFor(kind).fetch_add(1, std::memory_order_relaxed);
    return handle;
}

void UnregisterLocked(const Object *object)
{
    Kind kind = object->kind;
    if (Registry().erase(object) != 0) CounterFor(kind).fetch_sub(1, std::memory_order_relaxed);
}

bool CreationFails(GdiObjectKind kind)
{
    std::lock_guard<std::mutex> lock(gInjectionLock);
    bool fails = false;
    if (gFailNthCountdown != 0) {
        gFailNthCountdown--;
        fails = gFailNthCountdown == 0;
    }
    unsigned index = unsigned(kind);
    if (index < 4 && gFailNext[index]) {
        gFailNext[index] = false;
        fails = true;
    }
    return fails;
}

void NoteCreation() { gCreationsMade.fetch_add(1, std::memory_order_relaxed); }

std::shared_ptr<Bitmap> MakeBitmap(int width, int height, int bitCount)
{
    if (width <= 0 || height <= 0) return nullptr;
    uint64_t stride = (uint64_t(width) * unsigned(bitCount) + 31) / 32 * 4;
    if (stride * uint64_t(height) > kMaxBitmapBytes) return nullptr;
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitCount = bitCount;
    bitmap->stride = size_t(stride);
    bitmap->pixels.assign(size_t(stride * uint64_t(height)), 0);
    return bitmap;
}

} // namespace gdi

using namespace gdi;

// ---- test controls ----

HDC CreateReferenceDC(const ReferenceDeviceSettings *settings)
{
    if (settings == nullptr || settings->dpiX < 0 || settings->dpiY < 0 || settings->planes < 0 ||
        settings->planes > 32) {
        return nullptr;
    }
    switch (settings->bitsPerPixel) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return nullptr;
    }
    try {
        auto dc = std::make_shared<DC>(Kind::kReferenceDC);
        dc->device.dpiX = settings->dpiX;
        dc->device.dpiY = settings->dpiY;
        dc->device.planes = settings->planes;
        dc->device.bitsPerPixel = settings->bitsPerPixel;
        dc->palette = StockPalette();
        return static_cast<HDC>(Register(std::move(dc)));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void FailNextGdiCreation(GdiObjectKind kind)
{
    std::lock_guard<std::mutex> lock(gInjectionLock);
    if (unsigned(kind) < 4) gFailNext[unsigned(kind)] = true;
}

void FailNthGdiCreation(uint32_t nth)
{
    std::lock_guard<std::mutex> lock(gInjectionLock);
    gFailNthCountdown = nth;
    if (nth == 0) {
        for (bool &pending : gFailNext) pending = false;
    }
}

void ClearGdiFailureInjection()
{
    FailNthGdiCreation(0);
    LimitMetafileBytes(0);
}

void ClearFailureInjection()
{
    ClearGdiFailureInjection();
    ClearKernelFailureInjection();
}

int64_t LiveGdiObjects() { return gLiveGdiObjects.load(std::memory_order_relaxed); }
int64_t LiveMetafiles() { return gLiveMetafiles.load(std::memory_order_relaxed); }
int64_t LiveReferenceDCs() { return gLiveReferenceDCs.load(std::memory_order_relaxed); }
int64_t GdiCreationsMade() { return gCreationsMade.load(std::memory_order_relaxed); }
int64_t UnknownGdiHandleUses() { return gUnknownGdiHandles.load(std::memory_order_relaxed); }

// ---- device contexts ----

HDC WINAPI CreateCompatibleDC(HDC hdc)
{
    FaultPoint();
    Device device;
    if (hdc != nullptr) {
        std::shared_ptr<DC> base = FindDC(hdc);
        if (!base) return nullptr;
        std::lock_guard<std::mutex> lock(base->mutex);
        device = base->device;
    }
    if (CreationFails(kGdiDC)) return nullptr;
    try {
        auto dc = std::make_shared<DC>(Kind::kMemoryDC);
        dc->device = device;
        dc->bitmap = StockBitmap();
        dc->palette = StockPalette();
        HDC handle = static_cast<HDC>(Register(std::move(dc)));
        NoteCreation();
        return handle;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

BOOL WINAPI DeleteDC(HDC hdc)
{
    FaultPoint();
    std::lock_guard<std::mutex> registry(RegistryLock());
    std::shared_ptr<Object> object = FindLocked(hdc);
    if (!object) return FALSE;
    if (object->kind != Kind::kReferenceDC && object->kind != Kind::kMemoryDC && object->kind != Kind::kRecorderDC) {
        return FALSE;
    }
    auto dc = std::static_pointer_cast<DC>(object);
    {
        std::lock_guard<std::mutex> lock(dc->mutex);
        if (dc->bitmap && !dc->bitmap->stock) dc->bitmap->selectedInto = nullptr;
        dc->bitmap.reset();
        dc->palette.reset();
        // An open recording deleted without CloseMetaFile is discarded.
        dc->wmf.bytes.Clear();
    }
    UnregisterLocked(dc.get());
    return TRUE;
}

int WINAPI GetDeviceCaps(HDC hdc, int index)
{
    FaultPoint();
    std::shared_ptr<DC> dc = FindDC(hdc);
    if (!dc) return 0;
    Device device;
    {
        std::lock_guard<std::mutex> lock(dc->mutex);
        device = dc->device;
    }
    int64_t c = int64_t(device.planes) * device.bitsPerPixel;
    bool palette = c == 8 || c == 4;
    switch (index) {
    case kTechnology: return dc->kind == Kind::kRecorderDC ? kDtMetafile : kDtRasDisplay;
    case HORZRES: return 1024;
    case VERTRES: return 768;
    case LOGPIXELSX: return device.dpiX;
    case LOGPIXELSY: return device.dpiY;
    case PLANES: return device.planes;
    case BITSPIXEL: return device.bitsPerPixel;
    case NUMCOLORS:
        if (c == 8) return 20;
        if (c == 4) return 16;
        if (c <= 1) return 2;
        return -1;
    case SIZEPALETTE:
        if (c == 8) return 256;
        if (c == 4) return 16;
        return 0;
    case RASTERCAPS:
        return kRcBitBlt | kRcBitmap64 | kRcDiBitmap | kRcDibToDev | kRcStretchBlt | kRcStretchDib |
               (palette ? RC_PALETTE : 0);
    default: return 0;
    }
}

// ---- bitmaps ----

HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void *bits)
{
    FaultPoint();
    if (width < 0 || height < 0 || planes != 1 || bitCount != 1) return nullptr;
    // Windows gives a 1 x 1 monochrome bitmap for an empty size.
    bool empty = width == 0 || height == 0;
    int w = empty ? 1 : width;
    int h = empty ? 1 : height;
    uint64_t stride = (uint64_t(w) + 31) / 32 * 4;
    if (stride * uint64_t(h) > kMaxBitmapBytes) return nullptr;
    if (CreationFails(kGdiBitmap)) return nullptr;
    try {
        std::shared_ptr<Bitmap> bitmap = MakeBitmap(w, h, 1);
        if (!bitmap) return nullptr;
        if (bits != nullptr && !empty) {
            // CreateBitmap's initial bits have rows padded to 2 bytes.
            size_t rowBytes = (size_t(w) + 15) / 16 * 2;
            size_t used = (size_t(w) + 7) / 8;
            const uint8_t *from = static_cast<const uint8_t *>(bits);
            for (int y = 0; y < h; y++) {
                uint8_t *to = bitmap->pixels.data() + size_t(y) * bitmap->stride;
                memcpy(to, from + size_t(y) * rowBytes, used);
                if (w % 8 != 0) to[used - 1] &= uint8_t(0xFF00u >> (w % 8));
            }
        }
        HBITMAP handle = static_cast<HBITMAP>(Register(std::move(bitmap)));
        NoteCreation();
        return handle;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy)
{
    FaultPoint();
    std::shared_ptr<DC> dc = FindDC(hdc);
    if (!dc || dc->kind == Kind::kRecorderDC || cx < 0 || cy < 0) return nullptr;
    int depth;
    {
        std::lock_guard<std::mutex> lock(dc->mutex);
        // As on Windows, a memory DC makes bitmaps like the one it holds.
        depth = dc->kind == Kind::kMemoryDC && dc->bitmap ? dc->bitmap->bitCount : DeviceDepth(dc->device);
    }
    bool empty = cx == 0 || cy == 0;
    int w = empty ? 1 : cx;
    int h = empty ? 1 : cy;
    if (empty) depth = 1;
    uint64_t stride = (uint64_t(w) * unsigned(depth) + 31) / 32 * 4;
    if (stride * uint64_t(h) > kMaxBitmapBytes) return nullptr;
    if (CreationFails(kGdiBitmap)) return nullptr;
    try {
        std::shared_ptr<Bitmap> bitmap = MakeBitmap(w, h, depth);
        if (!bitmap) return nullptr;
        HBITMAP handle = static_cast<HBITMAP>(Register(std::move(bitmap)));
        NoteCreation();
        return handle;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h)
{
    FaultPoint();
    std::lock_guard<std::mutex> registry(RegistryLock());
    std::shared_ptr<Object> dcObject = FindLocked(hdc);
    std::shared_ptr<Object> object = FindLocked(h);
    if (!dcObject || !object || dcObject->kind != Kind::kMemoryDC || object->kind != Kind::kBitmap) return nullptr;
    auto dc = std::static_pointer_cast<DC>(dcObject);
    auto bitmap = std::static_pointer_cast<Bitmap>(object);
    std::lock_guard<std::mutex> lock(dc->mutex);
    if (bitmap == dc->bitmap) return bitmap.get();
    if (!bitmap->stock && bitmap->selectedInto != nullptr) return nullptr;
    std::shared_ptr<Bitmap> previous = dc->bitmap;
    if (previous && !previous->stock) previous->selectedInto = nullptr;
    if (!bitmap->stock) bitmap->selectedInto = dc.get();
    dc->bitmap = bitmap;
    return previous ? previous.get() : nullptr;
}

BOOL WINAPI DeleteObject(HGDIOBJ ho)
{
    FaultPoint();
    std::lock_guard<std::mutex> registry(RegistryLock());
    std::shared_ptr<Object> object = FindLocked(ho);
    if (!object || (object->kind != Kind::kBitmap && object->kind != Kind::kPalette)) return FALSE;
    if (object->stock) return TRUE; // stock objects are never deleted
    // A bitmap selected into a DC cannot go; a palette can, and the DCs that
    // still hold it keep its colours until they select another.
    if (object->kind == Kind::kBitmap && static_cast<const Bitmap &>(*object).selectedInto != nullptr) return FALSE;
    UnregisterLocked(object.get());
    return TRUE;
}

// ---- palettes ----

HPALETTE WINAPI CreatePalette(const LOGPALETTE *plpal)
{
    FaultPoint();
    if (plpal == nullptr || plpal->palVersion != 0x300 || plpal->palNumEntries == 0 || plpal->palNumEntries > 1024) {
        return nullptr;
    }
    if (CreationFails(kGdiPalette)) return nullptr;
    try {
        auto palette = std::make_shared<Palette>();
        palette->entries.assign(plpal->palPalEntry, plpal->palPalEntry + plpal->palNumEntries);
        HPALETTE handle = static_cast<HPALETTE>(Register(std::move(palette)));
        NoteCreation();
        return handle;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

HPALETTE WINAPI SelectPalette(HDC hdc, HPALETTE hPal, BOOL)
{
    FaultPoint();
    std::shared_ptr<DC> dc = FindDC(hdc);
    std::shared_ptr<Palette> palette = FindAs<Palette>(hPal, Kind::kPalette);
    if (!dc || !palette) return nullptr;
    std::lock_guard<std::mutex> lock(dc->mutex);
    if (dc->kind == Kind::kRecorderDC) {
        try {
            if (!RecordSelectPalette(*dc, *palette)) return nullptr;
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }
    std::shared_ptr<Palette> previous = dc->palette ? dc->palette : StockPalette();
    dc->palette = palette;
    return reinterpret_cast<HPALETTE>(previous.get());
}

UINT WINAPI RealizePalette(HDC hdc)
{
    FaultPoint();
    std::shared_ptr<DC> dc = FindDC(hdc);
    if (!dc) return GDI_ERROR;
    std::lock_guard<std::mutex> lock(dc->mutex);
    if (dc->kind == Kind::kRecorderDC) {
        try {
            dc->wmf.Record(0x0035, nullptr, 0); // META_REALIZEPALETTE
        } catch (const std::bad_alloc &) {
            return GDI_ERROR;
        }
        return 1;
    }
    return dc->palette ? UINT(dc->palette->entries.size()) : 0;
}

HGDIOBJ WINAPI GetStockObject(int i)
{
    FaultPoint();
    if (i == DEFAULT_PALETTE) return StockPalette().get();
    return nullptr;
}

// ---- drawing ----

int WINAPI SetStretchBltMode(HDC hdc, int mode)
{
    FaultPoint();
    if (mode < BLACKONWHITE || mode > HALFTONE) return 0;
    std::shared_ptr<DC> dc = FindDC(hdc);
    if (!dc) return 0;
    std::lock_guard<std::mutex> lock(dc->mutex);
    if (dc->kind == Kind::kRecorderDC) {
        const uint16_t param = uint16_t(mode);
        try {
            dc->wmf.Record(0x0107, &param, 1); // META_SETSTRETCHBLTMODE
        } catch (const std::bad_alloc &) {
            return 0;
        }
    }
    int previous = dc->stretchMode;
    dc->stretchMode = mode;
    return previous;
}

int WINAPI StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                         int srcHeight, const void *bits, const BITMAPINFO *bmi, UINT usage, DWORD rop)
{
    FaultPoint();
    std::shared_ptr<DC> dc = FindDC(hdc);
    if (!dc || bmi == nullptr || work::GdiPixelsSpent()) return 0;
    std::lock_guard<std::mutex> lock(dc->mutex);
    try {
        switch (dc->kind) {
        case Kind::kRecorderDC:
            return RecordStretchDib(*dc, xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight, bits,
                                    bmi, usage, rop);
        case Kind::kMemoryDC:
            if (usage != DIB_RGB_COLORS || rop != SRCCOPY || bits == nullptr) return 0;
            return StretchDibIntoBitmap(*dc, xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight, bits,
                                        bmi);
        default:
            // A reference device stands for a screen nobody looks at.
            return srcHeight;
        }
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop)
{
    FaultPoint();
    std::shared_ptr<DC> dst = FindDC(hdc);
    std::shared_ptr<DC> src = FindDC(hdcSrc);
    if (!dst || !src || rop != SRCCOPY || src->kind != Kind::kMemoryDC || work::GdiPixelsSpent()) return FALSE;
    try {
        if (dst == src) {
            std::lock_guard<std::mutex> lock(dst->mutex);
            return BlitBitmap(*dst, x, y, cx, cy, *src, x1, y1) ? TRUE : FALSE;
        }
        std::scoped_lock lock(dst->mutex, src->mutex);
        switch (dst->kind) {
        case Kind::kRecorderDC: return RecordDibBitBlt(*dst, x, y, cx, cy, *src, x1, y1, rop) ? TRUE : FALSE;
        case Kind::kMemoryDC: return BlitBitmap(*dst, x, y, cx, cy, *src, x1, y1) ? TRUE : FALSE;
        default: return TRUE; // drawing on the reference device shows nothing
        }
    } catch (const std::bad_alloc &) {
        return FALSE;
    }
}

BOOL WINAPI SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT old)
{
    FaultPoint();
    std::shared_ptr<DC> dc = FindDC(hdc);
    // Only the recorder keeps a window; the other DCs draw in device pixels.
    if (!dc || dc->kind != Kind::kRecorderDC || !FitsI16(x) || !FitsI16(y)) return FALSE;
    std::lock_guard<std::mutex> lock(dc->mutex);
    const uint16_t params[2] = {uint16_t(int16_t(y)), uint16_t(int16_t(x))};
    try {
        dc->wmf.Record(0x020B, params, 2); // META_SETWINDOWORG
    } catch (const std::bad_alloc &) {
        return FALSE;
    }
    if (old != nullptr) *old = dc->windowOrg;
    dc->windowOrg = {x, y};
    return TRUE;
}

BOOL WINAPI SetWindowExtEx(HDC hdc, int x, int y, LPSIZE old)
{
    FaultPoint();
    std::shared_ptr<DC> dc = FindDC(hdc);
    if (!dc || dc->kind != Kind::kRecorderDC || !FitsI16(x) || !FitsI16(y)) return FALSE;
    std::lock_guard<std::mutex> lock(dc->mutex);
    const uint16_t params[2] = {uint16_t(int16_t(y)), uint16_t(int16_t(x))};
    try {
        dc->wmf.Record(0x020C, params, 2); // META_SETWINDOWEXT
    } catch (const std::bad_alloc &) {
        return FALSE;
    }
    if (old != nullptr) *old = dc->windowExt;
    dc->windowExt = {x, y};
    return TRUE;
}
