// The metafile recorder of the portable GDI: CreateMetaFileA(NULL) gives a DC
// that appends standard WMF records for the calls made on it to chunks in
// memory that never move; CloseMetaFile adds the header and META_EOF. A call
// whose coordinates do not fit 16 bits records nothing and fails.
#include <string.h>
#include <sys/mman.h>

#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/portable/fault_point.h"
#include "platform/portable/gdi_internal.h"
#include "platform/portable/work_counts.h"

namespace gdi {
namespace {

constexpr uint16_t kMetaCreatePalette = 0x00F7;
constexpr uint16_t kMetaSelectPalette = 0x0234;
constexpr uint16_t kMetaStretchDib = 0x0F43;
constexpr uint16_t kMetaDibBitBlt = 0x0940;
constexpr size_t kHeaderBytes = kWmfHeadBytes;

void StoreU16(uint8_t *at, uint16_t v)
{
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}

void StoreU32(uint8_t *at, uint32_t v)
{
    StoreU16(at, uint16_t(v));
    StoreU16(at + 2, uint16_t(v >> 16));
}

// What a recording may grow to: kMaxMetafileBytes, or less on a test's request.
std::atomic<uint64_t> gMetafileByteLimit{kMaxMetafileBytes};

// True when a record of this many bytes still fits the recording.
bool RoomFor(const WmfRecordBuffer &wmf, uint64_t recordBytes)
{
    const uint64_t limit = gMetafileByteLimit.load(std::memory_order_relaxed);
    return recordBytes <= limit && wmf.bytes.size <= limit - recordBytes;
}

constexpr size_t kHugePageBytes = size_t(2) << 20;

// Mapped chunks given back are kept, up to kKeptChunkBytes in all, for the
// next recording, so that a host importing one file after another fills warm
// pages instead of faulting fresh ones in (as the C allocator keeps memory it
// is given back). Never destroyed: metafiles may be released during exit.
constexpr size_t kKeptChunkBytes = size_t(32) << 20;
struct KeptChunks {
    std::mutex lock;
    std::vector<std::pair<uint8_t *, size_t>> chunks;
    size_t bytes = 0;
};
KeptChunks &Kept()
{
    static KeptChunks *kept = new KeptChunks;
    return *kept;
}

} // namespace

void ChunkRelease::operator()(uint8_t *p) const
{
    if (!mapped) {
        delete[] p;
        return;
    }
    KeptChunks &kept = Kept();
    {
        std::lock_guard<std::mutex> guard(kept.lock);
        if (kept.bytes + bytes <= kKeptChunkBytes && kept.chunks.size() < kept.chunks.capacity()) {
            kept.chunks.emplace_back(p, bytes);
            kept.bytes += bytes;
            return;
        }
    }
    munmap(p, bytes);
}

ChunkData AllocateChunk(size_t capacity)
{
    if (capacity < kHugePageBytes || capacity % kHugePageBytes != 0)
        return ChunkData(new uint8_t[capacity], ChunkRelease());
    ChunkRelease release;
    release.mapped = true;
    release.bytes = capacity;
    {
        KeptChunks &kept = Kept();
        std::lock_guard<std::mutex> guard(kept.lock);
        // Room for every chunk that can be kept, so that giving one back never allocates.
        kept.chunks.reserve(kKeptChunkBytes / kHugePageBytes);
        for (size_t i = 0; i < kept.chunks.size(); i++) {
            if (kept.chunks[i].second != capacity) continue;
            uint8_t *p = kept.chunks[i].first;
            kept.chunks.erase(kept.chunks.begin() + ptrdiff_t(i));
            kept.bytes -= capacity;
            return ChunkData(p, release);
        }
    }
    // Map a huge page more than asked, then give back the ends that lie
    // outside the aligned range.
    const size_t span = capacity + kHugePageBytes;
    void *raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t base = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (base + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
    if (aligned > base) munmap(raw, aligned - base);
    if (base + span > aligned + capacity) munmap(reinterpret_cast<void *>(aligned + capacity), base + span - aligned - capacity);
    uint8_t *p = reinterpret_cast<uint8_t *>(aligned);
    madvise(p, capacity, MADV_HUGEPAGE); // advice only: without it the chunk works the same
    return ChunkData(p, release);
}

void WmfBytes::Reserve(size_t n)
{
    size_t room = 0;
    for (size_t i = last; i < chunks.size(); i++) room += chunks[i].capacity - chunks[i].used;
    while (room < n) {
        size_t capacity = chunks.empty() ? kWmfFirstChunkBytes : chunks.back().capacity * 2;
        if (capacity > kWmfMaxChunkBytes) capacity = kWmfMaxChunkBytes;
        Chunk chunk;
        chunk.data = AllocateChunk(capacity);
        chunk.capacity = capacity;
        chunks.push_back(std::move(chunk));
        room += capacity;
    }
}

void WmfBytes::AppendSlow(const uint8_t *data, size_t n)
{
    // Allocates before writing, so a failed append leaves the bytes as they were.
    Reserve(n);
    while (n > 0) {
        Chunk *c = &chunks[last];
        if (c->used == c->capacity) {
            // Reserve left a chunk behind a full one whenever bytes remain.
            chunks[last + 1].start = size;
            last++;
            continue;
        }
        size_t take = c->capacity - c->used;
        if (take > n) take = n;
        memcpy(c->data.get() + c->used, data, take);
        c->used += take;
        size += take;
        data += take;
        n -= take;
    }
}

void WmfBytes::Overwrite(size_t offset, const void *data, size_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    if (inFile > 0 && offset < kWmfHeadBytes) {
        // The header, held in head since the bytes after it went to the file.
        size_t take = kWmfHeadBytes - offset;
        if (take > n) take = n;
        memcpy(head + offset, p, take);
        offset += take;
        p += take;
        n -= take;
    }
    if (n == 0) return;
    // Chunks up to last are contiguous, so the one holding offset is the last
    // that starts at or before it.
    size_t i = last;
    while (i > 0 && chunks[i].start > offset) i--;
    while (n > 0) {
        Chunk &c = chunks[i++];
        size_t at = offset - c.start;
        size_t take = c.used - at;
        if (take > n) take = n;
        memcpy(c.data.get() + at, p, take);
        offset += take;
        p += take;
        n -= take;
    }
}

void WmfBytes::Clear()
{
    std::vector<Chunk>().swap(chunks);
    size = 0;
    last = 0;
    fileFd = -1;
    fileOffset = 0;
    inFile = 0;
    fileFailed = false;
}

void WmfRecordBuffer::Start()
{
    bytes.Clear();
    const uint8_t header[kHeaderBytes] = {};
    bytes.Append(header, kHeaderBytes);
    maxRecordWords = 3;
    objectSlots = 0;
}

size_t WmfRecordBuffer::BeginRecord(uint16_t function)
{
    size_t start = bytes.size;
    PutU32(0);
    PutU16(function);
    return start;
}

size_t WmfRecordBuffer::BeginSizedRecord(uint16_t function, uint64_t recordBytes)
{
    size_t start = bytes.size;
    PutU32(uint32_t((recordBytes + 1) / 2));
    PutU16(function);
    return start;
}

void WmfRecordBuffer::EndRecord(size_t start)
{
    if ((bytes.size - start) % 2 != 0) {
        const uint8_t pad = 0;
        bytes.Append(&pad, 1);
    }
    uint32_t words = uint32_t((bytes.size - start) / 2);
    work::NoteMetafileBytes(int64_t(bytes.size - start));
    uint8_t size[4];
    StoreU32(size, words);
    // A record that reached the file before its end was begun with its size.
    if (start >= bytes.inFile) bytes.Overwrite(start, size, 4);
    if (words > maxRecordWords) maxRecordWords = words;
    bytes.SpillToFile(false);
}

void WmfRecordBuffer::Record(uint16_t function, const uint16_t *params, size_t count)
{
    bytes.Reserve(6 + 2 * count);
    size_t start = BeginRecord(function);
    for (size_t i = 0; i < count; i++) PutU16(params[i]);
    EndRecord(start);
}

void WmfRecordBuffer::Close()
{
    if (bytes.size < kHeaderBytes) {
        bytes.Clear();
        const uint8_t header[kHeaderBytes] = {};
        bytes.Append(header, kHeaderBytes);
    }
    const uint16_t eof[1] = {0};
    Record(0x0000, eof, 0); // META_EOF
    uint8_t h[kHeaderBytes];
    StoreU16(h + 0, 1);      // Type: memory metafile
    StoreU16(h + 2, 9);      // HeaderSize in words
    StoreU16(h + 4, 0x0300); // Version
    StoreU32(h + 6, uint32_t(bytes.size / 2));
    StoreU16(h + 10, uint16_t(objectSlots));
    StoreU32(h + 12, maxRecordWords);
    StoreU16(h + 16, 0); // NumberOfMembers
    bytes.Overwrite(0, h, kHeaderBytes);
    bytes.SpillToFile(true);
}

std::vector<uint8_t> WmfRecordBuffer::Finish()
{
    Close();
    std::vector<uint8_t> out(bytes.size);
    if (!bytes.CopyTo(out.data())) out.clear();
    bytes.Clear();
    return out;
}

bool DescribeDib(const BITMAPINFOHEADER &header, DibLayout *layout)
{
    if (header.biSize != sizeof(BITMAPINFOHEADER) || header.biWidth <= 0) return false;
    unsigned bits = header.biBitCount;
    uint32_t entries;
    switch (bits) {
    case 1:
    case 4:
    case 8:
        if (header.biCompression != BI_RGB || header.biClrUsed > (1u << bits)) return false;
        entries = header.biClrUsed != 0 ? header.biClrUsed : (1u << bits);
        break;
    case 16:
    case 24:
    case 32:
        if (header.biCompression == BI_BITFIELDS && bits != 24) {
            entries = 3; // the red, green and blue masks
        } else if (header.biCompression == BI_RGB && header.biClrUsed <= 256) {
            entries = header.biClrUsed;
        } else {
            return false;
        }
        break;
    default: return false;
    }
    int64_t height = header.biHeight;
    layout->tableEntries = entries;
    layout->rowBytes = (uint64_t(header.biWidth) * bits + 31) / 32 * 4;
    layout->rows = uint64_t(height < 0 ? -height : height);
    if (layout->rows > kMaxDibBytes || layout->rowBytes > kMaxDibBytes) return false;
    layout->bitsBytes = layout->rowBytes * layout->rows;
    return layout->bitsBytes <= kMaxDibBytes;
}

int RecordStretchDib(DC &recorder, int xDst, int yDst, int wDst, int hDst, int xSrc, int ySrc, int wSrc, int hSrc,
                     const void *bits, const BITMAPINFO *bmi, UINT usage, DWORD rop)
{
    const int values[8] = {xDst, yDst, wDst, hDst, xSrc, ySrc, wSrc, hSrc};
    for (int v : values) {
        if (!FitsI16(v)) return 0;
    }
    DibLayout layout;
    if (usage != DIB_RGB_COLORS || !DescribeDib(bmi->bmiHeader, &layout)) return 0;
    if (bits == nullptr && layout.bitsBytes != 0) return 0;
    uint64_t recordBytes = 6 + 4 + 2 + 16 + sizeof(BITMAPINFOHEADER) + 4 * uint64_t(layout.tableEntries) +
                           layout.bitsBytes;
    WmfRecordBuffer &wmf = recorder.wmf;
    if (!RoomFor(wmf, recordBytes)) return 0;
    work::NoteGdiPixels(int64_t(wSrc) * hSrc); // recorded, as a player will draw them
    // One allocation up front: the record is written whole or not at all.
    wmf.bytes.Reserve(size_t(recordBytes) + 1);
    size_t start = wmf.BeginSizedRecord(kMetaStretchDib, recordBytes);
    wmf.PutU32(rop);
    wmf.PutU16(uint16_t(usage));
    const int order[8] = {hSrc, wSrc, ySrc, xSrc, hDst, wDst, yDst, xDst};
    for (int v : order) wmf.PutU16(uint16_t(int16_t(v)));
    wmf.PutBytes(&bmi->bmiHeader, sizeof(BITMAPINFOHEADER));
    wmf.PutBytes(bmi->bmiColors, 4 * size_t(layout.tableEntries));
    wmf.PutBits(bits, size_t(layout.bitsBytes));
    wmf.EndRecord(start);
    return hSrc;
}

bool RecordDibBitBlt(DC &recorder, int x, int y, int cx, int cy, DC &src, int xSrc, int ySrc, DWORD rop)
{
    const int values[6] = {x, y, cx, cy, xSrc, ySrc};
    for (int v : values) {
        if (!FitsI16(v)) return false;
    }
    if (!src.bitmap) return false;
    const Bitmap &bitmap = *src.bitmap;
    uint64_t recordBytes = 6 + 4 + 12 + sizeof(BITMAPINFOHEADER) + 4 * 256 + uint64_t(bitmap.pixels.size());
    WmfRecordBuffer &wmf = recorder.wmf;
    if (!RoomFor(wmf, recordBytes)) return false;
    wmf.bytes.Reserve(size_t(recordBytes) + 1);
    size_t start = wmf.BeginRecord(kMetaDibBitBlt);
    wmf.PutU32(rop);
    const int order[6] = {ySrc, xSrc, cy, cx, y, x};
    for (int v : order) wmf.PutU16(uint16_t(int16_t(v)));
    AppendBitmapDib(wmf, bitmap, src.palette.get());
    wmf.EndRecord(start);
    return true;
}

bool RecordSelectPalette(DC &recorder, const Palette &palette)
{
    WmfRecordBuffer &wmf = recorder.wmf;
    if (wmf.objectSlots >= 0xFFFF) return false;
    wmf.bytes.Reserve(10 + 4 * palette.entries.size());
    size_t start = wmf.BeginRecord(kMetaCreatePalette);
    wmf.PutU16(0x0300);
    wmf.PutU16(uint16_t(palette.entries.size()));
    // PALETTEENTRY is red, green, blue, flags: the record's own entry layout.
    wmf.PutBytes(palette.entries.data(), 4 * palette.entries.size());
    wmf.EndRecord(start);
    // Slots are never freed, so the lowest free one is the next one.
    const uint16_t slot = uint16_t(wmf.objectSlots++);
    wmf.Record(kMetaSelectPalette, &slot, 1);
    return true;
}

} // namespace gdi

using namespace gdi;

void LimitMetafileBytes(uint64_t bytes)
{
    gMetafileByteLimit.store(bytes == 0 || bytes > kMaxMetafileBytes ? kMaxMetafileBytes : bytes,
                             std::memory_order_relaxed);
}

HDC WINAPI CreateMetaFileA(LPCSTR fileName)
{
    FaultPoint();
    if (fileName != nullptr) return nullptr; // memory metafiles only
    if (CreationFails(kGdiMetafile)) return nullptr;
    try {
        auto dc = std::make_shared<DC>(Kind::kRecorderDC);
        dc->palette = StockPalette();
        dc->wmf.Start();
        KeepRecordingInFileAsAsked(dc->wmf.bytes);
        HDC handle = static_cast<HDC>(Register(std::move(dc)));
        NoteCreation();
        return handle;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

HMETAFILE WINAPI CloseMetaFile(HDC hdc)
{
    FaultPoint();
    try {
        auto metafile = std::make_shared<Metafile>();
        std::shared_ptr<Object> object;
        {
            std::lock_guard<std::shared_mutex> registry(RegistryLock());
            object = FindLocked(hdc);
            if (!object || object->kind != Kind::kRecorderDC) return nullptr;
            DC &dc = static_cast<DC &>(*object);
            std::lock_guard<std::mutex> lock(dc.mutex);
            dc.palette.reset();
            UnregisterLocked(&dc);
        }
        // The recording is closed, and the DC released, after the registry's
        // lock, which every GDI call of every thread takes: closing a recording
        // kept in a file writes its last records there. No other call can
        // reach the DC by its handle any more.
        DC &dc = static_cast<DC &>(*object);
        {
            std::lock_guard<std::mutex> lock(dc.mutex);
            dc.wmf.Close();
            metafile->bytes = std::move(dc.wmf.bytes);
            dc.wmf.bytes.Clear();
        }
        object.reset();
        return static_cast<HMETAFILE>(Register(std::move(metafile)));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

UINT WINAPI GetMetaFileBitsEx(HMETAFILE hmf, UINT bytes, LPVOID data)
{
    std::shared_ptr<Metafile> metafile = FindAs<Metafile>(hmf, Kind::kMetafile);
    if (!metafile) return 0;
    UINT size = UINT(metafile->bytes.size);
    if (data == nullptr) return size;
    // A buffer too small gets nothing rather than a truncated metafile.
    if (bytes < size) return 0;
    return metafile->bytes.CopyTo(static_cast<uint8_t *>(data)) ? size : 0;
}

BOOL WINAPI DeleteMetaFile(HMETAFILE hmf)
{
    FaultPoint();
    // The last reference goes after the registry lock: releasing a large
    // recording takes a while, and imports on other threads look up their
    // own objects meanwhile.
    std::shared_ptr<Object> object;
    {
        std::lock_guard<std::shared_mutex> registry(RegistryLock());
        object = FindLocked(hmf);
        if (!object || object->kind != Kind::kMetafile) return FALSE;
        UnregisterLocked(object.get());
    }
    return TRUE;
}
