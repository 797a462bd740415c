// GDI part of the portable platform layer: reference and memory device
// contexts, bitmaps, logical palettes, stock objects, device capabilities and
// the drawing calls the filter makes. Handles are found through the registry
// (gdi_registry.cpp); pixel work lives in gdi_pixels.cpp, the metafile
// recorder in gdi_metafile.cpp.
#include <string.h>

#include <atomic>
#include <new>

#include "platform/portable/fault_point.h"
#include "platform/portable/gdi_internal.h"
#include "platform/portable/work_counts.h"

using namespace gdi;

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

} // namespace

// ---- device contexts ----

HDC WINAPI CreateCompatibleDC(HDC hdc)
{
    // The call stands outside the try block, whose handler takes std::bad_alloc alone, so a
    // PortableProcessorFault passes on to the caller instead of becoming a null handle.
    FaultPoint();
    Device device;
    if (hdc != nullptr) {
        // A null hdc skips this block and leaves the default-constructed Device in use; a handle
        // that is not found fails. The device is copied under the base DC's mutex, and that mutex
        // is released before the new DC is made and registered.
        std::shared_ptr<DC> base = FindDC(hdc);
        if (!base) return nullptr;
        std::lock_guard<std::mutex> lock(base->mutex);
        device = base->device;
    }
    if (CreationFails(kGdiDC)) return nullptr;
    try {
        auto dc = std::make_shared<DC>(Kind::kMemoryDC);
        dc->device = device;
        // A new memory DC already holds the stock bitmap, so the first SelectObject has a previous
        // object to hand back. The stock bitmap gets no selectedInto mark, because many DCs may
        // hold it at once.
        dc->bitmap = StockBitmap();
        dc->palette = StockPalette();
        HDC handle = static_cast<HDC>(Register(std::move(dc)));
        // Reached only when Register has returned: a std::bad_alloc on the way goes to the handler
        // and the creation is not counted.
        NoteCreation();
        return handle;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

BOOL WINAPI DeleteDC(HDC hdc)
{
    FaultPoint();
    // Lock order is the registry first, then the DC's mutex, as in SelectObject. Taking them the
    // other way round elsewhere could deadlock against these two. The registry is held exclusively
    // because the entry is removed and a bitmap's selectedInto may change.
    std::lock_guard<std::shared_mutex> registry(RegistryLock());
    std::shared_ptr<Object> object = FindLocked(hdc);
    if (!object) return FALSE;
    if (object->kind != Kind::kReferenceDC && object->kind != Kind::kMemoryDC && object->kind != Kind::kRecorderDC) {
        return FALSE;
    }
    auto dc = std::static_pointer_cast<DC>(object);
    {
        std::lock_guard<std::mutex> lock(dc->mutex);
        // Clearing the mark frees the bitmap for DeleteObject, which refuses one that is still
        // selected. The bitmap itself stays registered, so its creator still has to delete it.
        if (dc->bitmap && !dc->bitmap->stock) dc->bitmap->selectedInto = nullptr;
        // Another thread may have obtained this DC from FindDC before the deletion and still hold
        // a pointer to it. It then finds null members, which is why other functions test
        // dc->bitmap and dc->palette before use.
        dc->bitmap.reset();
        dc->palette.reset();
        // An open recording deleted without CloseMetaFile is discarded.
        dc->wmf.bytes.Clear();
    }
    // The mutex has been released by the end of the inner block, and the local shared pointers
    // keep the DC alive until the function returns, so the mutex is not destroyed while locked.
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
    // Colour depth is planes times bits, the same product IsPaletteDevice forms in
    // color_table.cpp: 1 plane of 8 bits gives 8, and 4 planes of 1 bit give 4. Both of these
    // count as palette devices here.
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
        // An 8-bit palette device reports its 20 reserved system colours here, while SIZEPALETTE
        // reports all 256 entries. Depths without a case of their own, such as 24, answer -1.
        if (c == 8) return 20;
        if (c == 4) return 16;
        if (c <= 1) return 2;
        return -1;
    case SIZEPALETTE:
        if (c == 8) return 256;
        if (c == 4) return 16;
        return 0;
    case RASTERCAPS:
        // The six fixed flags add up to 0x2A89; RC_PALETTE joins them at depths 4 and 8 only.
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
    // Rows are padded to 32 bits: a width of 33 gives (33 + 31) / 32 * 4 = 8 bytes. The arithmetic
    // is 64-bit, so the size test below sees the true product even for the largest int sizes.
    uint64_t stride = (uint64_t(w) + 31) / 32 * 4;
    if (stride * uint64_t(h) > kMaxBitmapBytes) return nullptr;
    if (CreationFails(kGdiBitmap)) return nullptr;
    try {
        std::shared_ptr<Bitmap> bitmap = MakeBitmap(w, h, 1);
        if (!bitmap) return nullptr;
        // For an empty size the caller's bits are ignored, since they do not describe the 1 x 1
        // bitmap made in its place.
        if (bits != nullptr && !empty) {
            // CreateBitmap's initial bits have rows padded to 2 bytes.
            size_t rowBytes = (size_t(w) + 15) / 16 * 2;
            // Source and destination rows are padded differently, so only the bytes that hold
            // pixels are copied. A width of 17 uses 3 bytes, from source rows of 4; a width of 33
            // uses 5, from source rows of 6 into rows of 8.
            size_t used = (size_t(w) + 7) / 8;
            const uint8_t *from = static_cast<const uint8_t *>(bits);
            for (int y = 0; y < h; y++) {
                uint8_t *to = bitmap->pixels.data() + size_t(y) * bitmap->stride;
                memcpy(to, from + size_t(y) * rowBytes, used);
                // Clears the unused low bits of the last byte, so that padding from the caller
                // does not enter the bitmap. For a width of 10, 10 % 8 is 2 and 0xFF00 >> 2 cut to
                // a byte is 0xC0, which keeps pixels 8 and 9.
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
    // An empty size gives a monochrome 1 x 1 bitmap whatever the DC's depth, matching
    // CreateBitmap.
    if (empty) depth = 1;
    // At 32 bits per pixel the largest int sizes give (2^33 - 4) * (2^31 - 1) bytes, which still
    // fits in 64 bits, so the limit test is not fooled by a wrapped product.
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
    // The exclusive registry lock, not the DC's mutex, guards selectedInto: the bitmap may belong
    // to another DC, and DeleteObject reads the mark under this same lock.
    std::lock_guard<std::shared_mutex> registry(RegistryLock());
    std::shared_ptr<Object> dcObject = FindLocked(hdc);
    std::shared_ptr<Object> object = FindLocked(h);
    if (!dcObject || !object || dcObject->kind != Kind::kMemoryDC || object->kind != Kind::kBitmap) return nullptr;
    auto dc = std::static_pointer_cast<DC>(dcObject);
    auto bitmap = std::static_pointer_cast<Bitmap>(object);
    std::lock_guard<std::mutex> lock(dc->mutex);
    // Selecting the bitmap already held succeeds and returns it. Without this test the next one
    // would refuse it, because its selectedInto is set to this very DC.
    if (bitmap == dc->bitmap) return bitmap.get();
    // A bitmap can be in one DC at a time; stock bitmaps are exempt. The refusal comes before any
    // change, so the DC keeps what it had.
    if (!bitmap->stock && bitmap->selectedInto != nullptr) return nullptr;
    std::shared_ptr<Bitmap> previous = dc->bitmap;
    if (previous && !previous->stock) previous->selectedInto = nullptr;
    if (!bitmap->stock) bitmap->selectedInto = dc.get();
    dc->bitmap = bitmap;
    // The caller selects this result back when done, as DrawScaledBand does; that clears the mark
    // on its own bitmap and lets DeleteObject accept it.
    return previous ? previous.get() : nullptr;
}

BOOL WINAPI DeleteObject(HGDIOBJ ho)
{
    FaultPoint();
    std::lock_guard<std::shared_mutex> registry(RegistryLock());
    std::shared_ptr<Object> object = FindLocked(ho);
    if (!object || (object->kind != Kind::kBitmap && object->kind != Kind::kPalette)) return FALSE;
    if (object->stock) return TRUE; // stock objects are never deleted
    // A bitmap selected into a DC cannot go; a palette can, and the DCs that
    // still hold it keep its colours until they select another.
    if (object->kind == Kind::kBitmap && static_cast<const Bitmap &>(*object).selectedInto != nullptr) return FALSE;
    // This drops the registry's hold. A DC with the palette selected has its own shared pointer,
    // so the entries live on though the handle is no longer found.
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
        // The entries are copied, so the caller's LOGPALETTE is not needed after the call.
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
            // Recorded before the DC changes, so a failed record leaves the old palette selected.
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
    // No colours are mapped for a memory DC; the answer is just the number of entries in the
    // selected palette.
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
    // StretchDrew in band_output.cpp takes 0 as a band not drawn, so each refusal here ends as
    // TIF_ERR_ALLOC there.
    if (!dc || bmi == nullptr || work::GdiPixelsSpent()) return 0;
    std::lock_guard<std::mutex> lock(dc->mutex);
    try {
        switch (dc->kind) {
        case Kind::kRecorderDC:
            return RecordStretchDib(*dc, xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight, bits,
                                    bmi, usage, rop);
        case Kind::kMemoryDC:
            // A memory DC takes plain copies of RGB-coloured DIBs only; the recorder is handed
            // usage and rop to deal with itself.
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
        // When a DC is copied onto itself its mutex must be locked once: std::scoped_lock given
        // the same non-recursive mutex twice would not work.
        if (dst == src) {
            std::lock_guard<std::mutex> lock(dst->mutex);
            return BlitBitmap(*dst, x, y, cx, cy, *src, x1, y1) ? TRUE : FALSE;
        }
        // Takes both mutexes without a fixed order and without deadlock, even if another thread
        // copies between the same two DCs in the opposite direction.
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
    // Metafile records store parameters in reverse order, so y comes before x. Negative values
    // keep their 16-bit pattern: -1 is written as 0xFFFF.
    const uint16_t params[2] = {uint16_t(int16_t(y)), uint16_t(int16_t(x))};
    try {
        dc->wmf.Record(0x020B, params, 2); // META_SETWINDOWORG
    } catch (const std::bad_alloc &) {
        return FALSE;
    }
    // The old origin is handed out and replaced only once the record is written, so after a
    // failure both the DC and the caller's variable are unchanged.
    if (old != nullptr) *old = dc->windowOrg;
    dc->windowOrg = {x, y};
    return TRUE;
}

BOOL WINAPI SetWindowExtEx(HDC hdc, int x, int y, LPSIZE old)
{
    FaultPoint();
    std::shared_ptr<DC> dc = FindDC(hdc);
    // Values outside the signed 16-bit range are refused, not cut: 40000 would otherwise be
    // recorded as -25536.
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
