// The registry of the portable GDI: every object behind a handle, the counts
// of live objects by kind, the stock objects, creation-failure injection and
// the other test controls. A handle is the address of its record; every call
// looks it up here first, so an unknown or deleted handle fails the call and
// is never dereferenced.
#include <string.h>

#include <atomic>
#include <new>
#include <unordered_map>

#include "platform/portable/gdi_internal.h"

namespace gdi {
namespace {

// These counters are relaxed atomics: each total is exact by itself, but reading one says nothing
// about the state of another or of the registry.
std::atomic<int64_t> gLiveGdiObjects{0};
std::atomic<int64_t> gLiveMetafiles{0};
std::atomic<int64_t> gLiveReferenceDCs{0};
std::atomic<int64_t> gCreationsMade{0};
std::atomic<int64_t> gUnknownGdiHandles{0};

std::mutex gInjectionLock;
// Zero means disarmed. Guarded by gInjectionLock, as is gFailNext.
uint32_t gFailNthCountdown = 0;
// One-shot flags indexed by the numeric value of GdiObjectKind; values of 4 and up are ignored on
// both setting and testing.
bool gFailNext[4] = {false, false, false, false};

std::unordered_map<const void *, std::shared_ptr<Object>> &Registry()
{
    // Allocated once and never deleted, so the map stays usable while other static objects are
    // destroyed at exit. Access needs RegistryLock().
    static auto *registry = new std::unordered_map<const void *, std::shared_ptr<Object>>();
    return *registry;
}

// Register and UnregisterLocked both choose their counter here, so an object's kind must not
// change while it is registered, or the totals drift.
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

// The stock flag makes StretchDibIntoBitmap and BlitBitmap report success without writing, so all
// DCs can share this one pixel.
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

// Built on the first call and the same object ever after; FindLocked relies on that fixed address
// to recognise the stock handle.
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

// Rounds planes times bits per pixel up to a supported bitmap depth: 3 planes of 1 bit give 3 and
// so 4, while 4 planes of 8 bits give 32. Larger products also end at 32.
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

// Taken shared for look-ups and exclusively for changes. It is not recursive, so a thread already
// holding it must call FindLocked, not Find or Register.
std::shared_mutex &RegistryLock()
{
    static auto *lock = new std::shared_mutex();
    return *lock;
}

// The caller holds RegistryLock(), shared at least. Stock objects are matched first because they
// have no map entry. A null handle fails without being counted; only a non-null unknown one is.
// The returned shared_ptr keeps the object alive even if another thread unregisters it after the
// lock is released.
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
    // Look-ups share the lock: every GDI call of every thread makes one.
    std::shared_lock<std::shared_mutex> lock(RegistryLock());
    return FindLocked(handle);
}

std::shared_ptr<DC> FindDC(const void *handle)
{
    std::shared_ptr<Object> object = Find(handle);
    if (!object) return nullptr;
    // The kind check is what makes the static cast below valid. A live handle of another kind
    // gives null but does not count as unknown.
    if (object->kind != Kind::kReferenceDC && object->kind != Kind::kMemoryDC && object->kind != Kind::kRecorderDC) {
        return nullptr;
    }
    return std::static_pointer_cast<DC>(object);
}

void *Register(std::shared_ptr<Object> object)
{
    // Handle and kind are read before the move, which leaves the pointer empty.
    void *handle = object.get();
    Kind kind = object->kind;
    {
        std::lock_guard<std::shared_mutex> lock(RegistryLock());
        Registry().emplace(handle, std::move(object));
    }
    // Reached only once the insertion has succeeded, so an emplace that throws leaves the count
    // untouched.
    CounterFor(kind).fetch_add(1, std::memory_order_relaxed);
    return handle;
}

void UnregisterLocked(const Object *object)
{
    // Read before the erase, which may drop the last reference and destroy the object. The caller
    // holds the lock exclusively; a repeated call erases nothing and leaves the count alone.
    Kind kind = object->kind;
    if (Registry().erase(object) != 0) CounterFor(kind).fetch_sub(1, std::memory_order_relaxed);
}

// Asking uses up the injection. With a countdown of 3, two calls of any kind pass (3 to 2 to 1),
// the third reaches 0 and fails, and later ones pass again. A flag for this kind is consumed in
// the same call, so both together cause one failure.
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
    // Rows are padded to whole 32-bit units: 33 pixels of 1 bit give (33 + 31) / 32 * 4 = 8 bytes.
    // The 64-bit arithmetic lets the size limit be tested before anything is allocated.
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
    // Both the allocation and the map insertion can throw; running out of memory becomes a null
    // handle. Injected failures do not apply here, and GdiCreationsMade does not rise.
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

// Counts from the next creation, replacing any countdown in progress. Zero disarms the countdown
// and the per-kind flags too, which ClearGdiFailureInjection relies on.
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

// Covers every registered kind except metafiles and reference DCs, which have their own totals.
int64_t LiveGdiObjects() { return gLiveGdiObjects.load(std::memory_order_relaxed); }
int64_t LiveMetafiles() { return gLiveMetafiles.load(std::memory_order_relaxed); }
int64_t LiveReferenceDCs() { return gLiveReferenceDCs.load(std::memory_order_relaxed); }
int64_t GdiCreationsMade() { return gCreationsMade.load(std::memory_order_relaxed); }
int64_t UnknownGdiHandleUses() { return gUnknownGdiHandles.load(std::memory_order_relaxed); }
