// The reader form of a metafile: the filter's bitmap records rewritten as
// merged META_STRETCHDIB records in formats every common reader draws. Reads
// only what WalkMetafile and ReadBitmapRecord have checked to lie inside the
// input, and writes each pixel of a merged band exactly once.
#include "host/forms/reader_form.h"

#include <string.h>

#include "host/preview/wmf_player.h"

namespace {

enum : uint32_t {
    kMetaHeaderBytes = 18,
    kRecordHeaderBytes = 6,
    kStretchDibParams = 22, // rop, usage, the source and destination rectangles
    kInfoHeaderBytes = 40,
    kRopSrcCopy = 0x00CC0020,
    kMetaStretchDib = 0x0F43,
};

// Coordinates and sizes in WMF records are signed 16-bit numbers.
const int64_t kMaxRecordCoordinate = 32767;

void PutU16(std::vector<uint8_t> *out, uint32_t v)
{
    out->push_back((uint8_t)v);
    out->push_back((uint8_t)(v >> 8));
}
void PutU32(std::vector<uint8_t> *out, uint32_t v)
{
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}
void SetU32(uint8_t *at, uint32_t v)
{
    at[0] = (uint8_t)v, at[1] = (uint8_t)(v >> 8), at[2] = (uint8_t)(v >> 16), at[3] = (uint8_t)(v >> 24);
}

// One band: a bitmap record that copies a w x h part of its DIB one pixel per
// logical unit to (x, y).
struct Band {
    Dib dib;
    BlitArgs args;
    uint32_t bitCount = 0; // of the band in the reader form: the DIB's, or 24
};

// The format a band is written in: its own for 1, 4, 8 and 24 bits, 24 bits
// for 16 and 32; 0 for a source that starts inside a byte, which is not a band.
uint32_t ReaderBitCount(const Dib &dib, int64_t xSrc)
{
    switch (dib.bitCount) {
    case 1:
    case 4:
    case 8:
        return (xSrc * dib.bitCount) % 8 == 0 ? dib.bitCount : 0;
    default:
        return 24;
    }
}

// True when the record draws its DIB one pixel per unit from inside the DIB,
// which is how the filter draws every band.
bool ReadBand(const RecordView &rec, Band *band)
{
    std::string ignored;
    if (!IsBitmapRecord(rec.function) || !ReadBitmapRecord(rec, &band->args, &band->dib, &ignored))
        return false;
    const BlitArgs &a = band->args;
    const Dib &d = band->dib;
    if (a.wDst <= 0 || a.hDst <= 0 || a.wSrc != a.wDst || a.hSrc != a.hDst)
        return false;
    if (a.xSrc < 0 || a.ySrc < 0 || a.xSrc > d.width - a.wSrc || a.ySrc > d.height - a.hSrc)
        return false;
    band->bitCount = ReaderBitCount(d, a.xSrc);
    return band->bitCount != 0;
}

uint64_t RowBytes(int64_t width, uint32_t bitCount)
{
    return ((uint64_t)width * bitCount + 31) / 32 * 4;
}

// Bands that continue one another: the same columns, each starting where the
// one above ends, in one format with one colour table, together no more rows
// than a record can say.
bool Continues(const Band &above, const Band &band, int64_t runRows)
{
    const BlitArgs &a = above.args, &b = band.args;
    if (b.xDst != a.xDst || b.wDst != a.wDst || b.yDst != a.yDst + a.hDst || band.bitCount != above.bitCount)
        return false;
    if (runRows + b.hDst > kMaxRecordCoordinate)
        return false;
    return band.bitCount == 24 || band.dib.colors == above.dib.colors;
}

// Writes band's rows, top-down from row 0 of the band, into the bottom-up
// bits of the merged picture, whose top row of this band is topRow.
void CopyBand(const Band &band, uint8_t *bits, uint64_t rowBytes, int64_t pictureRows, int64_t topRow)
{
    const Dib &d = band.dib;
    const BlitArgs &a = band.args;
    // GDI counts ySrc from the bottom of a bottom-up DIB.
    int64_t firstRow = d.bottomUp ? d.height - a.ySrc - a.hSrc : a.ySrc;
    for (int64_t r = 0; r < a.hSrc; ++r) {
        uint8_t *dst = bits + (uint64_t)(pictureRows - 1 - (topRow + r)) * rowBytes;
        int64_t sy = firstRow + r;
        if (band.bitCount == d.bitCount) {
            int64_t srcRow = d.bottomUp ? d.height - 1 - sy : sy;
            const uint8_t *src = d.bits + (uint64_t)srcRow * d.rowBytes + (uint64_t)(a.xSrc * d.bitCount / 8);
            memcpy(dst, src, (size_t)(((uint64_t)a.wSrc * d.bitCount + 7) / 8));
            continue;
        }
        for (int64_t x = 0; x < a.wSrc; ++x) {
            uint32_t c = DibPixel(d, a.xSrc + x, sy);
            dst[3 * x] = (uint8_t)c, dst[3 * x + 1] = (uint8_t)(c >> 8), dst[3 * x + 2] = (uint8_t)(c >> 16);
        }
    }
}

// Appends one META_STRETCHDIB drawing the bands, which continue one another,
// as one bottom-up DIB at their place.
void WriteMergedBands(const std::vector<Band> &bands, std::vector<uint8_t> *out, uint32_t *maxRecordWords)
{
    const Band &first = bands.front();
    const int64_t width = first.args.wDst;
    int64_t rows = 0;
    for (const Band &b : bands)
        rows += b.args.hDst;
    const uint32_t bitCount = first.bitCount;
    const uint64_t rowBytes = RowBytes(width, bitCount);
    const uint64_t bitsBytes = rowBytes * (uint64_t)rows;
    const uint32_t entries = bitCount <= 8 ? (uint32_t)first.dib.colors.size() : 0;
    const uint64_t recordBytes = kRecordHeaderBytes + kStretchDibParams + kInfoHeaderBytes + 4ull * entries + bitsBytes;

    const size_t start = out->size();
    PutU32(out, (uint32_t)(recordBytes / 2));
    PutU16(out, kMetaStretchDib);
    PutU32(out, kRopSrcCopy);
    PutU16(out, 0); // DIB_RGB_COLORS
    // x, y and width are the first band's, 16-bit numbers; rows is at most
    // kMaxRecordCoordinate (Continues).
    PutU16(out, (uint32_t)rows), PutU16(out, (uint32_t)width); // source height, width
    PutU16(out, 0), PutU16(out, 0);                            // source y, x
    PutU16(out, (uint32_t)rows), PutU16(out, (uint32_t)width); // destination height, width
    PutU16(out, (uint32_t)(first.args.yDst & 0xFFFF)), PutU16(out, (uint32_t)(first.args.xDst & 0xFFFF));
    PutU32(out, kInfoHeaderBytes);
    PutU32(out, (uint32_t)width);
    PutU32(out, (uint32_t)rows); // positive: bottom-up
    PutU16(out, 1);
    PutU16(out, bitCount);
    PutU32(out, 0); // BI_RGB
    PutU32(out, (uint32_t)bitsBytes);
    PutU32(out, 0), PutU32(out, 0); // pixels per metre
    PutU32(out, entries);           // biClrUsed: every reader then finds the table's end
    PutU32(out, 0);
    for (uint32_t i = 0; i < entries; ++i) {
        uint32_t c = first.dib.colors[i];
        out->push_back((uint8_t)c), out->push_back((uint8_t)(c >> 8)), out->push_back((uint8_t)(c >> 16));
        out->push_back(0);
    }
    const size_t bitsAt = out->size();
    out->resize(bitsAt + (size_t)bitsBytes, 0);
    int64_t top = 0;
    for (const Band &b : bands) {
        CopyBand(b, out->data() + bitsAt, rowBytes, rows, top);
        top += b.args.hDst;
    }
    // 68 bytes of headers, 4 per colour entry, whole 4-byte rows: an even count.
    uint32_t words = (uint32_t)((out->size() - start) / 2);
    SetU32(out->data() + start, words);
    if (words > *maxRecordWords)
        *maxRecordWords = words;
}

void CopyRecord(const RecordView &rec, std::vector<uint8_t> *out, uint32_t *maxRecordWords)
{
    PutU32(out, rec.sizeWords);
    PutU16(out, rec.function);
    out->insert(out->end(), rec.params, rec.params + rec.paramBytes);
    if (rec.sizeWords > *maxRecordWords)
        *maxRecordWords = rec.sizeWords;
}

} // namespace

bool MakeReaderForm(const uint8_t *data, size_t size, std::vector<uint8_t> *out, std::string *error)
{
    MetafileHeader header;
    std::vector<RecordView> records; // in place: the input is not copied
    if (!WalkMetafile(data, size, &header, &records, error))
        return false;
    const size_t start = out->size();
    out->reserve(start + size + size / 8);
    out->insert(out->end(), data, data + kMetaHeaderBytes);
    uint32_t maxRecordWords = 0;

    std::vector<Band> run; // bands that continue one another, not yet written
    uint64_t runBytes = 0;
    int64_t runRows = 0;
    auto flush = [&]() {
        if (!run.empty())
            WriteMergedBands(run, out, &maxRecordWords);
        run.clear();
        runBytes = 0;
        runRows = 0;
    };
    for (const RecordView &rec : records) {
        Band band;
        if (!ReadBand(rec, &band)) {
            flush();
            CopyRecord(rec, out, &maxRecordWords);
            continue;
        }
        uint64_t bytes = RowBytes(band.args.wDst, band.bitCount) * (uint64_t)band.args.hDst;
        if (!run.empty() && (!Continues(run.back(), band, runRows) || runBytes + bytes > kMaxMergedBandBytes))
            flush();
        runBytes += bytes;
        runRows += band.args.hDst;
        run.push_back(std::move(band));
    }
    flush(); // META_EOF ends the records, so nothing is pending here

    const size_t bytes = out->size() - start;
    if (bytes / 2 > UINT32_MAX) {
        out->resize(start);
        if (error)
            *error = "the reader form would be larger than a metafile can say";
        return false;
    }
    SetU32(out->data() + start + 6, (uint32_t)(bytes / 2));
    SetU32(out->data() + start + 12, maxRecordWords);
    return true;
}
