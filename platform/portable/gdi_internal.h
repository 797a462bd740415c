// Internal records of the portable GDI: the object kinds behind every handle,
// the registry that validates handles, DIB layout arithmetic, the pixel work of
// memory device contexts and the WMF record buffer of the metafile recorder.
// Only platform/portable/gdi_*.cpp and the GDI unit tests include this header.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/portable/testing.h"

namespace gdi {

enum class Kind : uint8_t { kReferenceDC, kMemoryDC, kRecorderDC, kBitmap, kPalette, kMetafile };

// What a device reports: the settings of a reference device, or the default
// 96 dpi, 32-bit screen.
struct Device {
    int dpiX = 96;
    int dpiY = 96;
    int planes = 1;
    int bitsPerPixel = 32;
};

// The depth (1, 4, 8, 16, 24 or 32) of the bitmaps compatible with a device.
int DeviceDepth(const Device &device);

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
    const Kind kind;
    bool stock = false; // never counted, never deleted
};

struct Palette : Object {
    Palette() : Object(Kind::kPalette) {}
    std::vector<PALETTEENTRY> entries; // fixed once made
};

// A device-dependent bitmap, stored as top-down rows in the pixel layout of a
// DIB of the same depth: 1 bit (most significant first, 1 = white), 4 bits
// (index into the 16 VGA colours), 8 bits (index into the logical palette of
// the DC it is drawn through), 16 bits (5-6-5), 24 bits (B, G, R), 32 bits
// (B, G, R, 0). Rows are padded to 4 bytes and the padding stays zero.
struct Bitmap : Object {
    Bitmap() : Object(Kind::kBitmap) {}
    int width = 0;
    int height = 0;
    int bitCount = 1;
    size_t stride = 0;
    std::vector<uint8_t> pixels;
    const Object *selectedInto = nullptr; // guarded by the registry lock
};

// The bytes of a recording, held in chunks that never move once written: a
// recording grows without copying what it holds, and the closed metafile keeps
// the same chunks until the host copies them out. Chunks start small (most
// recordings are a few records) and double up to kWmfMaxChunkBytes. Chunks of
// whole 2 MB pages are mapped on their own, aligned to 2 MB and open to
// transparent huge pages, so that a recording of every pixel of a large image
// takes a page fault per 2 MB rather than per 4 KB.
struct ChunkRelease {
    bool mapped = false;
    size_t bytes = 0;
    void operator()(uint8_t *p) const;
};
using ChunkData = std::unique_ptr<uint8_t[], ChunkRelease>;
// capacity bytes, not cleared; throws std::bad_alloc.
ChunkData AllocateChunk(size_t capacity);

// A recording may instead be kept in a file (KeepInFile, for a host that saves
// it there): finished records are written to the file as the recording grows,
// from chunks that are then reused, and the closed metafile stands whole
// in the file; its first kWmfHeadBytes (the header, which closing rewrites)
// are also kept here, in head. A write the file refuses leaves every byte not
// yet written in memory, and the recording goes on there.
constexpr size_t kWmfHeadBytes = 18;
constexpr size_t kWmfFileSpillBytes = size_t(256) << 10;

struct WmfBytes {
    struct Chunk {
        ChunkData data; // not cleared: every byte below used is written
        size_t capacity = 0;
        size_t used = 0;
        size_t start = 0; // offset of data[0] in the recording
    };
    std::vector<Chunk> chunks; // all full but the last one written to
    size_t size = 0;
    size_t last = 0; // the chunk the next byte goes to (later ones, reserved, are empty)
    // Kept in a file: bytes kWmfHeadBytes up to inFile stand in the file fileFd
    // at fileOffset plus their offset; the chunks hold the bytes from inFile on.
    int fileFd = -1;
    uint64_t fileOffset = 0;
    size_t inFile = 0; // 0 until bytes are written to the file
    // The last write to the file failed (a full volume): the bytes are in
    // memory (GiveBackFile), and the file is tried again once retryAt is
    // reached or the recording is finished (FinishInFile), so the recording
    // goes on in the file it has and never needs a second file.
    bool fileFailed = false;
    size_t retryAt = 0;
    uint8_t head[kWmfHeadBytes] = {};

    // Makes room for n more bytes, so that appending them allocates nothing.
    void Reserve(size_t n);
    void Append(const void *data, size_t n)
    {
        if (n == 0) return;
        if (!chunks.empty()) {
            Chunk &c = chunks[last];
            if (n <= c.capacity - c.used) {
                memcpy(c.data.get() + c.used, data, n);
                c.used += n;
                size += n;
                return;
            }
        }
        AppendSlow(static_cast<const uint8_t *>(data), n);
    }
    // Rewrites n bytes already appended, from offset on: in the header, or at
    // or after the start of the record being written (never written to a file yet).
    void Overwrite(size_t offset, const void *data, size_t n);
    // Copies all size bytes to out, in order; false when the file they are
    // kept in cannot be read.
    bool CopyTo(uint8_t *out) const;
    // Writes all size bytes to the descriptor fd, in order; false when a write fails.
    bool WriteTo(int fd) const;
    void Clear();

    // Keeps the recording, from its size now on, in the file fd at offset
    // (see above); the descriptor must stay open while these bytes exist.
    void KeepInFile(int fd, uint64_t offset);
    // Between records: writes the finished bytes held in memory to the file
    // once they reach kWmfFileSpillBytes (all of them when everything is
    // true), and the header too then; chunks are kept for the bytes to come.
    void SpillToFile(bool everything);
    // Kept in a file: writes what is held in memory, then n bytes straight
    // from data, to the file, so that a large piece (a DIB's bits) is not
    // copied into a chunk first. False, nothing appended, where the recording
    // is not kept in a file, n is below kWmfFileSpillBytes or the file refuses
    // a write: the caller then appends the bytes.
    bool AppendToFile(const void *data, size_t n);
    // True when every byte stands in the file (after SpillToFile(true)).
    bool WholeInFile() const { return fileFd >= 0 && !fileFailed && inFile == size && size >= kWmfHeadBytes; }
    // A closed recording kept in a file whose file refused a write: writes
    // what memory still holds, and the header, to the file once more; true
    // when every byte then stands there. False (errno from the write) when it
    // still refuses, or when the recording is not kept in a file.
    bool FinishInFile();

  private:
    void AppendSlow(const uint8_t *data, size_t n);
    // After a write the file refused: what the file holds is read back into
    // a chunk before the others and the file emptied (room for others on a
    // full volume), retried only by FinishInFile; where memory cannot take it,
    // it stays in the file and the file is tried again as the recording grows.
    // errno is kept from the failed write.
    void GiveBackFile();
    // Writes the bytes held in memory to the file (and the header when
    // withHead) and keeps the chunks, emptied, for what follows; false, with
    // fileFailed set and the bytes given back to memory (GiveBackFile), when
    // a write fails.
    bool WriteHeldBytes(bool withHead);
};
constexpr size_t kWmfFirstChunkBytes = size_t(64) << 10;
constexpr size_t kWmfMaxChunkBytes = size_t(4) << 20;
// Keeps a new recording in the file the host asked for, by
// RecordNextMetafileInFile on this thread, if it asked.
void KeepRecordingInFileAsAsked(WmfBytes &bytes);

// The WMF records of one open recording, in the order written.
struct WmfRecordBuffer {
    WmfBytes bytes;              // room for the header, then the records
    uint32_t maxRecordWords = 3; // META_EOF is the smallest record
    uint32_t objectSlots = 0;    // object table entries taken; never freed

    // Leaves room for the 18-byte header that Close writes.
    void Start();

    // Starts a record; returns its offset for EndRecord.
    size_t BeginRecord(uint16_t function);
    // Starts a record of recordBytes (before padding) with its final size, so
    // that its bytes may reach the file before it ends (PutBits).
    size_t BeginSizedRecord(uint16_t function, uint64_t recordBytes);
    // Pads the parameters to a whole word and writes the record's size.
    void EndRecord(size_t start);
    void PutU16(uint16_t v)
    {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        bytes.Append(b, 2);
    }
    void PutU32(uint32_t v)
    {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        bytes.Append(b, 4);
    }
    void PutBytes(const void *data, size_t n) { bytes.Append(data, n); }
    // A DIB's bits, in a record begun by BeginSizedRecord: written straight to
    // the file a recording is kept in when they are large, else appended.
    void PutBits(const void *data, size_t n)
    {
        if (!bytes.AppendToFile(data, n)) bytes.Append(data, n);
    }
    // One complete record with the given 16-bit parameters.
    void Record(uint16_t function, const uint16_t *params, size_t count);
    // Writes META_EOF and the header; the whole metafile is then in bytes.
    void Close();
    // Close, and the whole metafile as one array.
    std::vector<uint8_t> Finish();
};

struct DC : Object {
    explicit DC(Kind k) : Object(k) {}
    std::mutex mutex; // guards everything below
    Device device;
    std::shared_ptr<Bitmap> bitmap;   // memory DCs: the selected bitmap
    std::shared_ptr<Palette> palette; // the selected logical palette
    int stretchMode = BLACKONWHITE;
    // Recorder DCs.
    WmfRecordBuffer wmf;
    POINT windowOrg = {0, 0};
    SIZE windowExt = {1, 1};
};

struct Metafile : Object {
    Metafile() : Object(Kind::kMetafile) {}
    WmfBytes bytes; // the whole metafile, header first
};

// ---- registry ----
// Every live object is registered under its own address, which is its handle.
std::shared_mutex &RegistryLock();
// The object behind a handle, or null for an unknown or deleted one (counted
// as an unknown handle use when it is not null). The caller holds the lock.
std::shared_ptr<Object> FindLocked(const void *handle);
std::shared_ptr<Object> Find(const void *handle);
template <typename T>
std::shared_ptr<T> FindAs(const void *handle, Kind kind)
{
    std::shared_ptr<Object> object = Find(handle);
    if (!object || object->kind != kind) return nullptr;
    return std::static_pointer_cast<T>(object);
}
std::shared_ptr<DC> FindDC(const void *handle); // any of the three DC kinds
// Registers a new object and counts it; returns its handle.
void *Register(std::shared_ptr<Object> object);
// Removes a registered object and uncounts it; the caller holds the lock.
void UnregisterLocked(const Object *object);

// True when failure injection says this creation fails. Call it only once the
// arguments are known to be good, so that a sweep over GdiCreationsMade()
// reaches every creation an import makes.
bool CreationFails(GdiObjectKind kind);
void NoteCreation();

std::shared_ptr<Palette> StockPalette();
std::shared_ptr<Bitmap> StockBitmap();

// ---- colours ----
extern const PALETTEENTRY kDefaultPaletteEntries[20];
extern const RGBQUAD kVgaColours[16];

// ---- DIBs ----
// The layout of a DIB as the WMF format stores it: header, colour table (or
// the three BI_BITFIELDS masks), then |biHeight| rows padded to 4 bytes.
struct DibLayout {
    uint32_t tableEntries; // RGBQUADs (or masks) after the header
    uint64_t rowBytes;
    uint64_t rows;
    uint64_t bitsBytes;
};
// False for a header this layer does not handle: biSize other than 40, a
// depth other than 1, 4, 8, 16, 24 or 32, compression other than BI_RGB (or
// BI_BITFIELDS at 16 and 32 bits), a bad colour count or an image of more
// than kMaxDibBytes.
bool DescribeDib(const BITMAPINFOHEADER &header, DibLayout *layout);
constexpr uint64_t kMaxDibBytes = uint64_t(1) << 30;
// A recording is refused further DIB records beyond this size.
constexpr uint64_t kMaxMetafileBytes = uint64_t(1) << 31;
// Bitmaps whose pixels would take more than this are refused.
constexpr uint64_t kMaxBitmapBytes = uint64_t(512) << 20;

// A new bitmap with zero pixels, or null when it is too big.
std::shared_ptr<Bitmap> MakeBitmap(int width, int height, int bitCount);

// ---- pixel work (callers hold the DC locks involved) ----
// StretchDIBits into the bitmap selected in a memory DC. Returns the number of
// scan lines (srcHeight) or 0 when it refuses the call.
int StretchDibIntoBitmap(DC &dc, int xDst, int yDst, int wDst, int hDst, int xSrc, int ySrc, int wSrc, int hSrc,
                         const void *bits, const BITMAPINFO *bmi);
// Copies a rectangle between the bitmaps of two memory DCs (SRCCOPY).
bool BlitBitmap(DC &dst, int x, int y, int cx, int cy, DC &src, int xSrc, int ySrc);
// Appends the DIB of a whole bitmap, as META_DIBBITBLT stores it, to a record.
void AppendBitmapDib(WmfRecordBuffer &wmf, const Bitmap &bitmap, const Palette *palette);

// Source indices of the stretch mapping, measured on GDI: for destination
// index d of dw, the source index of sw (both from the rectangle's start).
uint64_t StretchSourceIndex(uint64_t d, uint64_t sw, uint64_t dw, bool vertical);
// The destination index whose group source index s belongs to when reducing.
uint64_t StretchGroupOf(uint64_t s, uint64_t sw, uint64_t dw);

// ---- recorder (callers hold the recorder's lock) ----
int RecordStretchDib(DC &recorder, int xDst, int yDst, int wDst, int hDst, int xSrc, int ySrc, int wSrc, int hSrc,
                     const void *bits, const BITMAPINFO *bmi, UINT usage, DWORD rop);
bool RecordDibBitBlt(DC &recorder, int x, int y, int cx, int cy, DC &src, int xSrc, int ySrc, DWORD rop);
bool RecordSelectPalette(DC &recorder, const Palette &palette);

bool FitsI16(int64_t v);

} // namespace gdi
