// Pixel work of the portable GDI: StretchDIBits into a memory DC's bitmap,
// BitBlt between memory DCs, and the DIB of a bitmap as META_DIBBITBLT stores
// it. Stretching and colour conversion follow what GDI was measured to do:
// nearest-neighbour index formulas, BLACKONWHITE as an AND over each group
// when reducing into a 1-bit bitmap, nearest palette entries by squared RGB
// distance (lowest index on ties). Reads stay inside the DIB's source
// rectangle and writes inside the destination bitmap.
#include <string.h>

#include "platform/portable/gdi_internal.h"
#include "platform/portable/work_counts.h"

namespace gdi {
namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }
uint32_t RgbOf(const RGBQUAD &q) { return Rgb(q.rgbRed, q.rgbGreen, q.rgbBlue); }
uint32_t RgbOf(const PALETTEENTRY &e) { return Rgb(e.peRed, e.peGreen, e.peBlue); }

uint32_t Distance(uint32_t a, uint32_t b)
{
    int dr = int(a >> 16) - int(b >> 16);
    int dg = int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF);
    int db = int(a & 0xFF) - int(b & 0xFF);
    return uint32_t(dr * dr + dg * dg + db * db);
}

// The index of the entry nearest to rgb, the lowest index on ties.
template <typename Entry>
uint32_t Nearest(const Entry *entries, size_t count, uint32_t rgb)
{
    uint32_t best = 0;
    uint32_t bestDistance = UINT32_MAX;
    for (size_t i = 0; i < count; i++) {
        uint32_t d = Distance(RgbOf(entries[i]), rgb);
        if (d < bestDistance) {
            bestDistance = d;
            best = uint32_t(i);
            if (d == 0) break;
        }
    }
    return best;
}

// Turns colours into pixel values of one destination depth.
struct ColourToDevice {
    int bitCount = 32;
    const PALETTEENTRY *palette = nullptr; // 8-bit destinations
    size_t paletteSize = 0;
    // Nearest-entry searches are cached, direct-mapped on the colour.
    std::vector<uint32_t> cacheKeys;
    std::vector<uint8_t> cacheValues;

    ColourToDevice(int bits, const Palette *logical) : bitCount(bits)
    {
        if (bits == 8) {
            const Palette &p = logical != nullptr ? *logical : *StockPalette();
            palette = p.entries.data();
            paletteSize = p.entries.size() < 256 ? p.entries.size() : 256;
        }
        if (bits == 4 || bits == 8) {
            cacheKeys.assign(4096, UINT32_MAX);
            cacheValues.assign(4096, 0);
        }
    }

    uint32_t Convert(uint32_t rgb)
    {
        switch (bitCount) {
        case 1: return rgb == kWhite ? 1 : 0;
        case 4:
        case 8: {
            size_t slot = ((rgb >> 12) ^ rgb) & 4095;
            if (cacheKeys[slot] == rgb) return cacheValues[slot];
            uint32_t v = bitCount == 4 ? Nearest(kVgaColours, 16, rgb) : Nearest(palette, paletteSize, rgb);
            cacheKeys[slot] = rgb;
            cacheValues[slot] = uint8_t(v);
            return v;
        }
        case 16: return ((rgb >> 19) << 11) | (((rgb >> 10) & 0x3F) << 5) | ((rgb >> 3) & 0x1F);
        default: return rgb;
        }
    }
};

uint32_t ReadPixel(const uint8_t *row, uint64_t x, int bitCount)
{
    switch (bitCount) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xF;
    case 8: return row[x];
    case 16: return uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
    case 24: return Rgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    default: return Rgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    }
}

void WritePixel(uint8_t *row, uint64_t x, int bitCount, uint32_t v)
{
    switch (bitCount) {
    case 1: {
        uint8_t mask = uint8_t(0x80u >> (x % 8));
        row[x / 8] = uint8_t(v != 0 ? row[x / 8] | mask : row[x / 8] & ~mask);
        break;
    }
    case 4: {
        int shift = x % 2 == 0 ? 4 : 0;
        row[x / 2] = uint8_t((row[x / 2] & ~(0xF << shift)) | ((v & 0xF) << shift));
        break;
    }
    case 8: row[x] = uint8_t(v); break;
    case 16:
        row[2 * x] = uint8_t(v);
        row[2 * x + 1] = uint8_t(v >> 8);
        break;
    case 24:
        row[3 * x] = uint8_t(v);
        row[3 * x + 1] = uint8_t(v >> 8);
        row[3 * x + 2] = uint8_t(v >> 16);
        break;
    default:
        row[4 * x] = uint8_t(v);
        row[4 * x + 1] = uint8_t(v >> 8);
        row[4 * x + 2] = uint8_t(v >> 16);
        row[4 * x + 3] = 0;
        break;
    }
}

// 5-5-5 (DIB) or 5-6-5 (device) to 8-bit channels.
uint32_t Expand16(uint32_t v, bool green6)
{
    uint32_t r = (v >> (green6 ? 11 : 10)) & 0x1F;
    uint32_t g = green6 ? (v >> 5) & 0x3F : (v >> 5) & 0x1F;
    uint32_t b = v & 0x1F;
    uint32_t g8 = green6 ? (g << 2 | g >> 4) : (g << 3 | g >> 2);
    return Rgb(r << 3 | r >> 2, g8, b << 3 | b >> 2);
}

// The colour of a device pixel value.
uint32_t DeviceColour(uint32_t v, int bitCount, const Palette *palette)
{
    switch (bitCount) {
    case 1: return v != 0 ? kWhite : 0;
    case 4: return RgbOf(kVgaColours[v & 0xF]);
    case 8: {
        const Palette &p = palette != nullptr ? *palette : *StockPalette();
        return v < p.entries.size() ? RgbOf(p.entries[v]) : 0;
    }
    case 16: return Expand16(v, true);
    default: return v;
    }
}

// A DIB handed to StretchDIBits, read row by row from the top of the image.
struct DibSource {
    const uint8_t *bits;
    uint64_t rowBytes;
    uint64_t rows;
    bool bottomUp;
    int bitCount;

    const uint8_t *TopDownRow(uint64_t t) const { return bits + (bottomUp ? rows - 1 - t : t) * rowBytes; }
};

// The first source index of the group of destination d when reducing: the
// smallest s with StretchGroupOf(s) >= d.
uint64_t GroupStart(uint64_t d, uint64_t sw, uint64_t dw)
{
    if (d == 0) return 0;
    uint64_t num = 2 * sw * d + 1 - dw; // sw > dw, so this is positive
    return (num + 2 * dw - 1) / (2 * dw);
}

// Source range [first, end) that destination d of dw reads in one direction.
void SourceSpan(uint64_t d, uint64_t sw, uint64_t dw, bool vertical, bool grouped, uint64_t *first, uint64_t *end)
{
    if (grouped && dw < sw) {
        *first = GroupStart(d, sw, dw);
        *end = d + 1 == dw ? sw : GroupStart(d + 1, sw, dw);
    } else {
        *first = StretchSourceIndex(d, sw, dw, vertical);
        *end = *first + 1;
    }
}

} // namespace

uint64_t StretchSourceIndex(uint64_t d, uint64_t sw, uint64_t dw, bool vertical)
{
    if (dw >= sw) return ((2 * d + 1) * sw - 1) / (2 * dw);
    if (!vertical) return (2 * (d + 1) * sw - dw) / (2 * dw); // the last of each group
    return (2 * d * sw + dw) / (2 * dw);                      // the first of each group
}

uint64_t StretchGroupOf(uint64_t s, uint64_t sw, uint64_t dw) { return ((2 * s + 1) * dw - 1) / (2 * sw); }

// The pixels [x0, x1) of a 1-bit source row, turned white0 or white1 for a bit
// of 0 or 1, combined with v: AND when keeping black, else OR. Stops at the
// value that decides the group; a whole byte of mixed bits holds both colours,
// so it decides at once unless the two bits map alike. Memory stays that of
// the destination row however wide the source.
static uint8_t CombineBilevel(const uint8_t *row, uint64_t x0, uint64_t x1, uint8_t white0, uint8_t white1,
                              bool keepBlack, uint8_t v)
{
    const uint8_t decided = keepBlack ? 0 : 1;
    uint64_t x = x0;
    while (x < x1 && v != decided) {
        const uint8_t byte = row[x >> 3];
        if ((x & 7) == 0 && x1 - x >= 8) {
            if (byte == 0x00 || byte == 0xFF) {
                if ((byte ? white1 : white0) == decided) v = decided;
            } else if (white0 != white1) {
                v = decided;
            } else if (white0 == decided) {
                v = decided;
            }
            x += 8;
            continue;
        }
        if (((byte >> (7 - (x & 7))) & 1 ? white1 : white0) == decided) v = decided;
        x++;
    }
    return v;
}

namespace {

// One StretchDIBits into a bitmap, its rectangles checked and clipped: the
// source, the destination, and how a source pixel becomes a device value.
struct StretchJob {
    DibSource src;
    uint64_t firstRow;          // top-down index of the source rectangle's first row
    uint64_t xSrc;              // the source rectangle's first column
    uint64_t sw, dw, sh, dh;    // source and destination sizes
    int64_t dx0, dx1, dy0, dy1; // the clipped destination, relative to its start
    int xDst, yDst;
    Bitmap *bitmap;
    int dstBits;
    bool indexed;      // the source has a colour table: device values from lut
    uint32_t lut[256]; // device value of each index
    ColourToDevice *toDevice;
};

// Indexed sources go through a table of device values; for a 1-bit
// destination exactly one entry, the one nearest to white, is white.
void FillIndexTable(StretchJob &job, const BITMAPINFO *bmi, uint32_t entries)
{
    memset(job.lut, 0, sizeof job.lut);
    job.indexed = job.src.bitCount <= 8;
    if (!job.indexed) return;
    if (job.dstBits == 1) {
        job.lut[Nearest(bmi->bmiColors, entries, kWhite)] = 1;
    } else {
        for (uint32_t i = 0; i < 256; i++)
            job.lut[i] = job.toDevice->Convert(i < entries ? RgbOf(bmi->bmiColors[i]) : 0);
    }
}

uint32_t DeviceValue(StretchJob &job, const uint8_t *row, uint64_t x)
{
    uint32_t v = ReadPixel(row, x, job.src.bitCount);
    if (job.indexed) return job.lut[v];
    if (job.src.bitCount == 16) v = Expand16(v, false);
    return job.toDevice->Convert(v);
}

// The device values of the mapped columns of one source row.
void ConvertSourceRow(StretchJob &job, const uint8_t *row, const std::vector<uint64_t> &colMap,
                      std::vector<uint32_t> &values)
{
    const size_t cols = values.size();
    if (job.src.bitCount == 24 && job.dstBits >= 24) {
        // True colour into true colour: the device value is the colour itself.
        for (size_t i = 0; i < cols; i++) {
            const uint8_t *p = row + 3 * colMap[i];
            values[i] = Rgb(p[2], p[1], p[0]);
        }
    } else {
        for (size_t i = 0; i < cols; i++) values[i] = DeviceValue(job, row, colMap[i]);
    }
}

// Device values into a bitmap row from column x0.
void StoreDeviceRow(uint8_t *out, uint64_t x0, int dstBits, bool byteAligned, const std::vector<uint32_t> &values)
{
    const size_t cols = values.size();
    if (dstBits == 32) {
        // B, G, R, 0: the value's little-endian bytes, its top byte being 0.
        for (size_t i = 0; i < cols; i++) {
            const uint32_t v = values[i] & 0xFFFFFFu;
            const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 0};
            memcpy(out + 4 * (x0 + i), bytes, 4);
        }
    } else if (dstBits == 1 && byteAligned) {
        // Eight pixels to a byte, most significant bit first.
        size_t i = 0;
        for (uint8_t *p = out + x0 / 8; i + 8 <= cols; i += 8) {
            uint32_t b = 0;
            for (size_t k = 0; k < 8; k++) b = (b << 1) | (values[i + k] != 0 ? 1u : 0u);
            *p++ = uint8_t(b);
        }
        for (; i < cols; i++) WritePixel(out, x0 + i, 1, values[i]);
    } else {
        for (size_t i = 0; i < cols; i++) WritePixel(out, x0 + i, dstBits, values[i]);
    }
}

// Nearest neighbour: every destination pixel takes one source pixel.
void StretchNearest(StretchJob &job)
{
    const size_t cols = size_t(job.dx1 - job.dx0);
    const int dstBits = job.dstBits;
    std::vector<uint64_t> colMap(cols);
    for (size_t i = 0; i < cols; i++)
        colMap[i] = job.xSrc + StretchSourceIndex(uint64_t(job.dx0) + i, job.sw, job.dw, false);
    std::vector<uint32_t> values(cols);
    uint64_t lastRow = UINT64_MAX;
    work::NoteGdiPixels(int64_t(cols) * (job.dy1 - job.dy0)); // written, and at most as many read
    const uint64_t x0 = uint64_t(job.xDst + job.dx0);
    // A destination row that repeats the source row of the one before it
    // (enlarging) is the same bytes: whole bytes are copied from that row.
    const bool byteAligned = x0 * uint64_t(dstBits) % 8 == 0;
    const size_t firstByte = size_t(x0 * uint64_t(dstBits) / 8);
    const size_t wholeBytes = cols * size_t(dstBits) / 8;
    const uint8_t *previous = nullptr;
    for (int64_t dy = job.dy0; dy < job.dy1; dy++) {
        uint64_t t = job.firstRow + StretchSourceIndex(uint64_t(dy), job.sh, job.dh, true);
        uint8_t *out = job.bitmap->pixels.data() + size_t(job.yDst + dy) * job.bitmap->stride;
        if (t == lastRow && previous != nullptr) {
            memcpy(out + firstByte, previous + firstByte, wholeBytes);
            for (size_t i = wholeBytes * 8 / size_t(dstBits); i < cols; i++) WritePixel(out, x0 + i, dstBits, values[i]);
            previous = out;
            continue;
        }
        if (t != lastRow) {
            ConvertSourceRow(job, job.src.TopDownRow(t), colMap, values);
            lastRow = t;
        }
        StoreDeviceRow(out, x0, dstBits, byteAligned, values);
        previous = byteAligned ? out : nullptr;
    }
}

// Into 1 bit, reducing: a pixel is white only if its whole group is
// (BLACKONWHITE), or if any pixel of the group is (WHITEONBLACK).
void ReduceIntoBilevel(StretchJob &job, bool keepBlack)
{
    const size_t cols = size_t(job.dx1 - job.dx0);
    std::vector<uint64_t> colFirst(cols), colEnd(cols);
    for (size_t i = 0; i < cols; i++)
        SourceSpan(uint64_t(job.dx0) + i, job.sw, job.dw, false, true, &colFirst[i], &colEnd[i]);
    const size_t span = size_t(colEnd[cols - 1] - colFirst[0]);
    // One value per destination pixel, each combined over its group.
    std::vector<uint8_t> acc(cols);
    for (int64_t dy = job.dy0; dy < job.dy1; dy++) {
        uint64_t rowFirst, rowEnd;
        SourceSpan(uint64_t(dy), job.sh, job.dh, true, true, &rowFirst, &rowEnd);
        work::NoteGdiPixels(int64_t(span * (rowEnd - rowFirst) + cols));
        memset(acc.data(), keepBlack ? 1 : 0, cols);
        for (uint64_t r = rowFirst; r < rowEnd; r++) {
            const uint8_t *row = job.src.TopDownRow(job.firstRow + r);
            for (size_t i = 0; i < cols; i++) {
                const uint64_t x0 = job.xSrc + colFirst[i], x1 = job.xSrc + colEnd[i];
                if (job.src.bitCount == 1) {
                    acc[i] = CombineBilevel(row, x0, x1, uint8_t(job.lut[0]), uint8_t(job.lut[1]), keepBlack, acc[i]);
                    continue;
                }
                uint8_t v = acc[i];
                for (uint64_t x = x0; x < x1 && v == (keepBlack ? 1 : 0); x++) {
                    uint8_t white = uint8_t(DeviceValue(job, row, x));
                    v = keepBlack ? (v & white) : (v | white);
                }
                acc[i] = v;
            }
        }
        uint8_t *out = job.bitmap->pixels.data() + size_t(job.yDst + dy) * job.bitmap->stride;
        for (size_t i = 0; i < cols; i++) WritePixel(out, uint64_t(job.xDst + job.dx0) + i, 1, acc[i]);
    }
}

} // namespace

int StretchDibIntoBitmap(DC &dc, int xDst, int yDst, int wDst, int hDst, int xSrc, int ySrc, int wSrc, int hSrc,
                         const void *bits, const BITMAPINFO *bmi)
{
    if (!dc.bitmap || wDst <= 0 || hDst <= 0 || wSrc <= 0 || hSrc <= 0) return 0;
    const BITMAPINFOHEADER &header = bmi->bmiHeader;
    DibLayout layout;
    if (!DescribeDib(header, &layout) || header.biCompression != BI_RGB) return 0;
    // The source rectangle must lie inside the DIB.
    if (xSrc < 0 || ySrc < 0 || int64_t(xSrc) + wSrc > header.biWidth || uint64_t(ySrc) + uint64_t(hSrc) > layout.rows) {
        return 0;
    }
    Bitmap &bitmap = *dc.bitmap;
    if (bitmap.stock) return hSrc; // the shared 1 x 1 default bitmap is left as it is

    StretchJob job;
    // The destination rectangle clipped to the bitmap, relative to its start.
    job.dx0 = xDst < 0 ? -int64_t(xDst) : 0;
    job.dx1 = int64_t(bitmap.width) - xDst < wDst ? int64_t(bitmap.width) - xDst : wDst;
    job.dy0 = yDst < 0 ? -int64_t(yDst) : 0;
    job.dy1 = int64_t(bitmap.height) - yDst < hDst ? int64_t(bitmap.height) - yDst : hDst;
    if (job.dx0 >= job.dx1 || job.dy0 >= job.dy1) return hSrc;

    job.src = {static_cast<const uint8_t *>(bits), layout.rowBytes, layout.rows, header.biHeight > 0,
               header.biBitCount};
    job.firstRow = job.src.bottomUp ? layout.rows - uint64_t(ySrc) - uint64_t(hSrc) : uint64_t(ySrc);
    job.xSrc = uint64_t(xSrc);
    job.sw = uint64_t(wSrc), job.dw = uint64_t(wDst), job.sh = uint64_t(hSrc), job.dh = uint64_t(hDst);
    job.xDst = xDst, job.yDst = yDst;
    job.bitmap = &bitmap;
    job.dstBits = bitmap.bitCount;
    ColourToDevice toDevice(job.dstBits, dc.palette.get());
    job.toDevice = &toDevice;
    FillIndexTable(job, bmi, layout.tableEntries);

    const bool grouped = job.dstBits == 1 && (dc.stretchMode == BLACKONWHITE || dc.stretchMode == WHITEONBLACK) &&
                         (job.dw < job.sw || job.dh < job.sh);
    if (grouped)
        ReduceIntoBilevel(job, dc.stretchMode == BLACKONWHITE);
    else
        StretchNearest(job);
    return hSrc;
}

bool BlitBitmap(DC &dst, int x, int y, int cx, int cy, DC &src, int xSrc, int ySrc)
{
    if (cx < 0 || cy < 0 || !dst.bitmap || !src.bitmap) return false;
    Bitmap &to = *dst.bitmap;
    const Bitmap &from = *src.bitmap;
    if (to.stock) return true;
    // Offsets i into the rectangle that land inside both bitmaps.
    int64_t i0 = 0, i1 = cx, j0 = 0, j1 = cy;
    if (-int64_t(x) > i0) i0 = -int64_t(x);
    if (-int64_t(xSrc) > i0) i0 = -int64_t(xSrc);
    if (int64_t(to.width) - x < i1) i1 = int64_t(to.width) - x;
    if (int64_t(from.width) - xSrc < i1) i1 = int64_t(from.width) - xSrc;
    if (-int64_t(y) > j0) j0 = -int64_t(y);
    if (-int64_t(ySrc) > j0) j0 = -int64_t(ySrc);
    if (int64_t(to.height) - y < j1) j1 = int64_t(to.height) - y;
    if (int64_t(from.height) - ySrc < j1) j1 = int64_t(from.height) - ySrc;
    if (i0 >= i1 || j0 >= j1) return true;

    // A copy within one bitmap reads from a snapshot, so overlaps are safe.
    std::vector<uint8_t> snapshot;
    const uint8_t *fromPixels = from.pixels.data();
    if (&to == &from) {
        snapshot = from.pixels;
        fromPixels = snapshot.data();
    }
    bool samePalette = to.bitCount != 8 || dst.palette == src.palette;
    bool raw = to.bitCount == from.bitCount && samePalette;
    ColourToDevice toDevice(to.bitCount, dst.palette.get());
    work::NoteGdiPixels((i1 - i0) * (j1 - j0));
    for (int64_t j = j0; j < j1; j++) {
        const uint8_t *in = fromPixels + size_t(ySrc + j) * from.stride;
        uint8_t *out = to.pixels.data() + size_t(y + j) * to.stride;
        for (int64_t i = i0; i < i1; i++) {
            uint32_t v = ReadPixel(in, uint64_t(xSrc + i), from.bitCount);
            if (!raw) v = toDevice.Convert(DeviceColour(v, from.bitCount, src.palette.get()));
            WritePixel(out, uint64_t(x + i), to.bitCount, v);
        }
    }
    return true;
}

void AppendBitmapDib(WmfRecordBuffer &wmf, const Bitmap &bitmap, const Palette *palette)
{
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = bitmap.width;
    header.biHeight = bitmap.height; // bottom-up
    header.biPlanes = 1;
    header.biBitCount = WORD(bitmap.bitCount);
    header.biCompression = bitmap.bitCount == 16 || bitmap.bitCount == 32 ? BI_BITFIELDS : BI_RGB;
    header.biSizeImage = DWORD(bitmap.pixels.size());
    wmf.PutBytes(&header, sizeof header);
    switch (bitmap.bitCount) {
    case 1:
        wmf.PutU32(0x000000);
        wmf.PutU32(0xFFFFFF);
        break;
    case 4: wmf.PutBytes(kVgaColours, sizeof kVgaColours); break;
    case 8: {
        const Palette &p = palette != nullptr ? *palette : *StockPalette();
        for (size_t i = 0; i < 256; i++) {
            RGBQUAD q = {0, 0, 0, 0};
            if (i < p.entries.size()) q = {p.entries[i].peBlue, p.entries[i].peGreen, p.entries[i].peRed, 0};
            wmf.PutBytes(&q, sizeof q);
        }
        break;
    }
    case 16:
        wmf.PutU32(0xF800);
        wmf.PutU32(0x07E0);
        wmf.PutU32(0x001F);
        break;
    case 32:
        wmf.PutU32(0x00FF0000);
        wmf.PutU32(0x0000FF00);
        wmf.PutU32(0x000000FF);
        break;
    default: break;
    }
    for (int row = bitmap.height - 1; row >= 0; row--) {
        wmf.PutBytes(bitmap.pixels.data() + size_t(row) * bitmap.stride, bitmap.stride);
    }
}

} // namespace gdi
