// Plays the bitmap records of a Windows metafile onto an RGB raster. The input
// may come from any program, so every read is checked against the record that
// holds it and every size product is formed in 64 bits with an explicit bound.
#include "host/preview/wmf_player.h"

#include <stdio.h>

#include <algorithm>

namespace {

// Function numbers of the records PlayRecord acts on or accepts as doing nothing here.
// WalkMetafile compares only against kMetaEof, so a well-formed record of some other kind passes
// the walk and is refused, by name, when PlayRecord reaches it. The three bitmap numbers are
// looked up through kBlitLayouts instead of having cases in the switch.
enum : uint16_t {
    kMetaEof = 0x0000,
    kMetaRealizePalette = 0x0035,
    kMetaCreatePalette = 0x00F7,
    kMetaSetStretchBltMode = 0x0107,
    kMetaDeleteObject = 0x01F0,
    kMetaSetWindowOrg = 0x020B,
    kMetaSetWindowExt = 0x020C,
    kMetaSelectPalette = 0x0234,
    kMetaDibBitBlt = 0x0940,
    kMetaDibStretchBlt = 0x0B41,
    kMetaStretchDib = 0x0F43,
};

// Sizes are in bytes, while the file counts in 16-bit words. A record header is a 4-byte size and
// a 2-byte function number, hence 6.
enum : uint32_t {
    kMetaHeaderBytes = 18,
    kRecordHeaderBytes = 6,
    kInfoHeaderBytes = 40,
    kRop_SrcCopy = 0x00CC0020,
    kBiRgb = 0,
    kBiBitfields = 3,
};

// Names of the standard WMF records, for messages about records not played.
struct RecordName {
    uint16_t function;
    const char *name;
};
const RecordName kRecordNames[] = {
    {0x0000, "META_EOF"},           {0x001E, "META_SAVEDC"},          {0x0035, "META_REALIZEPALETTE"},
    {0x0037, "META_SETPALENTRIES"}, {0x00F7, "META_CREATEPALETTE"},   {0x0102, "META_SETBKMODE"},
    {0x0103, "META_SETMAPMODE"},    {0x0104, "META_SETROP2"},         {0x0106, "META_SETPOLYFILLMODE"},
    {0x0107, "META_SETSTRETCHBLTMODE"}, {0x0127, "META_RESTOREDC"},   {0x012C, "META_SELECTCLIPREGION"},
    {0x012D, "META_SELECTOBJECT"},  {0x012E, "META_SETTEXTALIGN"},    {0x0139, "META_RESIZEPALETTE"},
    {0x0142, "META_DIBCREATEPATTERNBRUSH"}, {0x01F0, "META_DELETEOBJECT"}, {0x0201, "META_SETBKCOLOR"},
    {0x0209, "META_SETTEXTCOLOR"},  {0x020B, "META_SETWINDOWORG"},    {0x020C, "META_SETWINDOWEXT"},
    {0x020D, "META_SETVIEWPORTORG"}, {0x020E, "META_SETVIEWPORTEXT"}, {0x020F, "META_OFFSETWINDOWORG"},
    {0x0211, "META_OFFSETVIEWPORTORG"}, {0x0213, "META_LINETO"},      {0x0214, "META_MOVETO"},
    {0x0234, "META_SELECTPALETTE"}, {0x02FA, "META_CREATEPENINDIRECT"}, {0x02FB, "META_CREATEFONTINDIRECT"},
    {0x02FC, "META_CREATEBRUSHINDIRECT"}, {0x0324, "META_POLYGON"},   {0x0325, "META_POLYLINE"},
    {0x0410, "META_SCALEWINDOWEXT"}, {0x0412, "META_SCALEVIEWPORTEXT"}, {0x0415, "META_EXCLUDECLIPRECT"},
    {0x0416, "META_INTERSECTCLIPRECT"}, {0x0418, "META_ELLIPSE"},     {0x041B, "META_RECTANGLE"},
    {0x041F, "META_SETPIXEL"},      {0x0521, "META_TEXTOUT"},         {0x0538, "META_POLYPOLYGON"},
    {0x061C, "META_ROUNDRECT"},     {0x061D, "META_PATBLT"},          {0x0626, "META_ESCAPE"},
    {0x06FF, "META_CREATEREGION"},  {0x0922, "META_BITBLT"},          {0x0940, "META_DIBBITBLT"},
    {0x0A32, "META_EXTTEXTOUT"},    {0x0B23, "META_STRETCHBLT"},      {0x0B41, "META_DIBSTRETCHBLT"},
    {0x0D33, "META_SETDIBTODEV"},   {0x0F43, "META_STRETCHDIB"},
};

// A number missing from kRecordNames still gives a usable message: 0x1234 becomes "an unknown
// record (0x1234)".
std::string DescribeFunction(uint16_t function)
{
    char text[64];
    const char *name = "an unknown record";
    for (const RecordName &entry : kRecordNames) {
        if (entry.function == function) {
            name = entry.name;
            break;
        }
    }
    snprintf(text, sizeof text, "%s (0x%04X)", name, function);
    return text;
}

// Metafile and DIB fields are little-endian. Putting them together byte by byte works at any
// alignment and on any host; the caller must have checked that the bytes are there.
uint16_t ReadU16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
int16_t ReadI16(const uint8_t *p) { return (int16_t)ReadU16(p); }
// Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 would
// not fit a signed int.
uint32_t ReadU32(const uint8_t *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24); }

// Gives back false so that a check can report and leave in one return statement; error may be
// null.
bool Fail(std::string *error, const std::string &message)
{
    if (error)
        *error = message;
    return false;
}

// Finds where each channel mask starts and how many bits its lowest unbroken run has, which
// Channel needs to scale it. The mask 0x03E0 gives shift 5 and width 5. An empty mask keeps width
// 0, which Channel takes as a channel that is always 0.
void DescribeMasks(Dib *dib)
{
    for (int i = 0; i < 3; ++i) {
        uint32_t mask = dib->masks[i], shift = 0, width = 0;
        if (mask != 0) {
            while (!(mask & (1u << shift)))
                ++shift;
            // The bound of 32 comes first because shifting by 32 is undefined; a mask that reaches
            // bit 31 would get there.
            while (shift + width < 32 && (mask & (1u << (shift + width))))
                ++width;
        }
        dib->shifts[i] = shift;
        dib->widths[i] = width;
    }
}

} // namespace

// Reads a packed DIB (header, masks, colour table, bits) and checks that every pixel DibPixel may
// fetch lies within size. The result points into p instead of copying the bits, so p's memory must
// outlive dib. After a failure dib may be partly filled and must not be drawn from.
bool ParseDib(const uint8_t *p, size_t size, Dib *dib, std::string *error)
{
    if (size < kInfoHeaderBytes)
        return Fail(error, "the DIB is shorter than its 40-byte header");
    uint32_t biSize = ReadU32(p);
    // The upper bound keeps pos within size from the start, so the later size - pos cannot wrap
    // around.
    if (biSize < kInfoHeaderBytes || biSize > size)
        return Fail(error, "the DIB header size " + std::to_string(biSize) + " is not usable");
    int32_t biWidth = (int32_t)ReadU32(p + 4);
    int32_t biHeight = (int32_t)ReadU32(p + 8);
    uint16_t biPlanes = ReadU16(p + 12);
    uint16_t biBitCount = ReadU16(p + 14);
    uint32_t biCompression = ReadU32(p + 16);
    uint32_t biClrUsed = ReadU32(p + 32);
    if (biWidth <= 0 || biHeight == 0)
        return Fail(error, "the DIB has no pixels");
    if (biPlanes != 1)
        return Fail(error, "the DIB has " + std::to_string(biPlanes) + " planes");
    dib->width = biWidth;
    // Widened before the sign change: the lowest 32-bit height, -2147483648, has no positive
    // counterpart in 32 bits.
    dib->height = biHeight < 0 ? -(int64_t)biHeight : (int64_t)biHeight;
    dib->bottomUp = biHeight > 0;
    dib->bitCount = biBitCount;

    size_t pos = biSize;
    switch (biBitCount) {
    case 1:
    case 4:
    case 8:
    case 24:
        if (biCompression != kBiRgb)
            return Fail(error, "DIB compression " + std::to_string(biCompression) + " at " +
                                   std::to_string(biBitCount) + " bits is not supported");
        break;
    case 16:
    case 32:
        if (biCompression == kBiBitfields) {
            // The three masks follow a 40-byte header; larger headers hold them.
            if (size < kInfoHeaderBytes + 12)
                return Fail(error, "the DIB's colour masks are missing");
            for (int i = 0; i < 3; ++i)
                dib->masks[i] = ReadU32(p + kInfoHeaderBytes + 4 * i);
            // Only here do the masks lie outside the header and push the colour table back: 40 +
            // 12 = 52, which the size check above has already covered.
            if (biSize == kInfoHeaderBytes)
                pos += 12;
        } else if (biCompression == kBiRgb) {
            if (biBitCount == 16) {
                dib->masks[0] = 0x7C00, dib->masks[1] = 0x03E0, dib->masks[2] = 0x001F;
            } else {
                dib->masks[0] = 0xFF0000, dib->masks[1] = 0x00FF00, dib->masks[2] = 0x0000FF;
            }
        } else {
            return Fail(error, "DIB compression " + std::to_string(biCompression) + " at " +
                                   std::to_string(biBitCount) + " bits is not supported");
        }
        break;
    default:
        return Fail(error, "a DIB of " + std::to_string(biBitCount) + " bits per pixel is not supported");
    }

    // Colour table: biClrUsed entries, or 2^bits when it is 0 (1, 4, 8 bits);
    // deeper DIBs may carry an optional table of biClrUsed entries, skipped.
    uint64_t tableEntries = biClrUsed;
    if (biBitCount <= 8 && tableEntries == 0)
        tableEntries = 1u << biBitCount;
    // Dividing the room left, instead of multiplying the entry count, keeps a huge biClrUsed from
    // overflowing. It also makes the cast to size_t further down lossless.
    if (tableEntries > (size - pos) / 4)
        return Fail(error, "the DIB's colour table runs past the record");
    if (biBitCount <= 8) {
        // Indices beyond the table draw black.
        dib->colors.assign((size_t)1 << biBitCount, 0);
        // A table may claim more entries than the depth can address, such as 300 at 8 bits. Then
        // 256 are kept, but pos still moves past all 300 to reach the bits.
        uint64_t used = std::min<uint64_t>(tableEntries, dib->colors.size());
        for (uint64_t i = 0; i < used; ++i) {
            const uint8_t *q = p + pos + 4 * i;
            // Entries are stored blue first; they are kept as 0xRRGGBB, the form DibPixel returns
            // at every depth.
            dib->colors[i] = ((uint32_t)q[2] << 16) | ((uint32_t)q[1] << 8) | q[0];
        }
    }
    pos += (size_t)tableEntries * 4;

    // The bits: whole 4-byte-aligned rows; biSizeImage is not trusted.
    dib->rowBytes = ((uint64_t)biWidth * biBitCount + 31) / 32 * 4;
    uint64_t available = size - pos;
    if (dib->rowBytes > available || (uint64_t)dib->height > available / dib->rowBytes)
        return Fail(error, "the DIB's bits run past the record (" + std::to_string(dib->height) + " rows of " +
                               std::to_string(dib->rowBytes) + " bytes, " + std::to_string(available) +
                               " bytes left)");
    dib->bits = p + pos;
    DescribeMasks(dib);
    return true;
}

namespace {

// Widens a masked channel to 8 bits by repeating its bits, as GDI does.
uint32_t Channel(const Dib &dib, uint32_t pixel, int i)
{
    uint32_t width = dib.widths[i];
    if (width == 0)
        return 0;
    uint32_t v = (pixel & dib.masks[i]) >> dib.shifts[i];
    // Wider channels keep their top 8 bits: a 10-bit value loses its lowest two.
    if (width >= 8)
        return (v >> (width - 8)) & 0xFF;
    // The value goes to the top of the byte and copies of it fill the rest, so full intensity
    // becomes 255. Five bits 10110 give 10110000, then OR with itself shifted by 5 gives 10110101.
    // Narrow channels need several rounds: one bit takes seven to fill the byte.
    uint32_t out = v << (8 - width);
    for (uint32_t filled = width; filled < 8; filled += width)
        out |= out >> width;
    return out & 0xFF;
}

uint32_t MaskedColor(const Dib &dib, uint32_t v)
{
    return (Channel(dib, v, 0) << 16) | (Channel(dib, v, 1) << 8) | Channel(dib, v, 2);
}

} // namespace

// Returns the pixel as 0xRRGGBB, with y counted from the top whichever way the rows are stored.
// Nothing is checked here: x and y must lie inside the bitmap, as DrawDib makes sure, and dib must
// come from a successful ParseDib.
uint32_t DibPixel(const Dib &dib, int64_t x, int64_t y)
{
    int64_t row = dib.bottomUp ? dib.height - 1 - y : y;
    const uint8_t *r = dib.bits + (uint64_t)row * dib.rowBytes;
    switch (dib.bitCount) {
    case 1:
        // The leftmost pixel is a byte's highest bit: x = 10 is in byte 1, shifted down by 7 - 2 =
        // 5.
        return dib.colors[(r[x >> 3] >> (7 - (x & 7))) & 1];
    case 4:
        // The left pixel of each pair, at even x, is the high half of the byte.
        return dib.colors[(r[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
    case 8:
        return dib.colors[r[x]];
    case 24: {
        const uint8_t *q = r + 3 * x;
        return ((uint32_t)q[2] << 16) | ((uint32_t)q[1] << 8) | q[0];
    }
    case 16:
        return MaskedColor(dib, ReadU16(r + 2 * x));
    default:
        return MaskedColor(dib, ReadU32(r + 4 * x));
    }
}

namespace {

// Rounds towards minus infinity, where C++ division rounds towards zero: -7 / 2 gives -4, not -3.
// Coordinates on both sides of the origin thus land on an even pixel grid instead of bunching up
// at 0. b must not be 0.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// COLORONCOLOR's nearest-neighbour choice of the source index for destination
// index d (both from their rectangle's start, rows top-down), as GDI makes it.
int64_t SourceIndex(int64_t d, int64_t sw, int64_t dw, bool vertical)
{
    // For 0 <= d < dw the three formulas stay within 0 to sw - 1. Enlarging 2 to 4 picks 0, 0, 1,
    // 1, and equal sizes pick d itself. Shrinking differs by axis: 4 to 2 picks rows 0 and 2 but
    // columns 1 and 3.
    if (dw >= sw)
        return ((2 * d + 1) * sw - 1) / (2 * dw);
    if (vertical)
        return (2 * d * sw + dw) / (2 * dw);
    return (2 * (d + 1) * sw - dw) / (2 * dw);
}

// What earlier records have set up for later ones. The window origin and extent say which logical
// rectangle covers the raster; width and height are that raster's size in pixels and stay fixed
// during playing.
struct PlayState {
    int64_t orgX = 0, orgY = 0;
    int64_t extX = 0, extY = 0;
    // While false, extX and extY are 0 and must not be divided by; logical units then count as
    // pixels.
    bool hasExtent = false;
    uint32_t width = 0, height = 0;
    std::vector<bool> slots; // object table: true where a palette lives
};

// Scales the distance from the window origin to pixels: with origin 10, extent 50 and a raster 100
// wide, x = 20 gives (20 - 10) * 100 / 50 = 20. A negative extent mirrors the axis.
int64_t MapX(const PlayState &s, int64_t x)
{
    return s.hasExtent ? FloorDiv((x - s.orgX) * (int64_t)s.width, s.extX) : x - s.orgX;
}
int64_t MapY(const PlayState &s, int64_t y)
{
    return s.hasExtent ? FloorDiv((y - s.orgY) * (int64_t)s.height, s.extY) : y - s.orgY;
}

void DrawDib(const PlayState &s, const Dib &dib, const BlitArgs &a, Raster *out)
{
    // Both edges are mapped, not one edge and a size, so that rectangles sharing a logical edge
    // share the pixel edge too, without gap or overlap from rounding.
    int64_t x0 = MapX(s, a.xDst), x1 = MapX(s, a.xDst + a.wDst);
    int64_t y0 = MapY(s, a.yDst), y1 = MapY(s, a.yDst + a.hDst);
    // Edges come out in reverse when either the extent or the destination size is negative; when
    // both are, the two cancel out. The edges are swapped so that the loops run upwards, and the
    // source index is mirrored instead.
    bool flipX = x1 < x0, flipY = y1 < y0;
    if (flipX)
        std::swap(x0, x1);
    if (flipY)
        std::swap(y0, y1);
    int64_t dw = x1 - x0, dh = y1 - y0;
    if (dw == 0 || dh == 0 || a.wSrc == 0 || a.hSrc == 0)
        return;

    // First top-down source row of the rectangle: GDI counts ySrc from the
    // bottom of a bottom-up DIB.
    int64_t firstRow = dib.bottomUp ? dib.height - a.ySrc - a.hSrc : a.ySrc;

    // Clipping limits the loops and the size of columns to the raster, however large the
    // rectangle. x0 and x1 stay unclipped because SourceIndex counts from the rectangle's true
    // start; a clipped start would shift the picture.
    int64_t cx0 = std::max<int64_t>(x0, 0), cx1 = std::min<int64_t>(x1, s.width);
    int64_t cy0 = std::max<int64_t>(y0, 0), cy1 = std::min<int64_t>(y1, s.height);
    if (cx0 >= cx1 || cy0 >= cy1)
        return;
    // The source column for each visible pixel is the same on every row, so it is worked out once.
    // -1 marks a column outside the bitmap, whose pixels keep what the raster already holds.
    std::vector<int64_t> columns((size_t)(cx1 - cx0));
    for (int64_t px = cx0; px < cx1; ++px) {
        // Mirrored, the rightmost pixel x1 - 1 takes index 0 and the leftmost takes dw - 1.
        int64_t d = flipX ? x1 - 1 - px : px - x0;
        int64_t sx = a.xSrc + SourceIndex(d, a.wSrc, dw, false);
        columns[(size_t)(px - cx0)] = (sx >= 0 && sx < dib.width) ? sx : -1;
    }
    for (int64_t py = cy0; py < cy1; ++py) {
        int64_t d = flipY ? y1 - 1 - py : py - y0;
        int64_t sy = firstRow + SourceIndex(d, a.hSrc, dh, true);
        if (sy < 0 || sy >= dib.height)
            continue; // outside the bitmap: nothing to copy
        uint8_t *dst = out->rgb.data() + ((size_t)py * s.width + (size_t)cx0) * 3;
        for (size_t i = 0; i < columns.size(); ++i, dst += 3) {
            if (columns[i] < 0)
                continue;
            uint32_t c = DibPixel(dib, columns[i], sy);
            dst[0] = (uint8_t)(c >> 16), dst[1] = (uint8_t)(c >> 8), dst[2] = (uint8_t)c;
        }
    }
}

// Parameter offsets of the three bitmap records, in bytes after the record header.
struct BlitLayout {
    uint16_t function;
    size_t dibOffset;
    int usage, hSrc, wSrc, ySrc, xSrc, hDst, wDst, yDst, xDst; // -1: not present
};
// The parameters lie in reverse order of the GDI call, after a 4-byte raster operation. In each
// layout xDst is the last field and ends where the DIB starts (20 + 2 = 22 for the first), so
// checking the length against dibOffset covers every field.
const BlitLayout kBlitLayouts[] = {
    {kMetaStretchDib, 22, 4, 6, 8, 10, 12, 14, 16, 18, 20},
    {kMetaDibStretchBlt, 20, -1, 4, 6, 8, 10, 12, 14, 16, 18},
    {kMetaDibBitBlt, 16, -1, -1, -1, 4, 6, 8, 10, 12, 14},
};

const BlitLayout *LayoutOf(uint16_t function)
{
    for (const BlitLayout &layout : kBlitLayouts)
        if (layout.function == function)
            return &layout;
    return nullptr;
}

} // namespace

bool IsBitmapRecord(uint16_t function)
{
    return LayoutOf(function) != nullptr;
}

// Decodes one of the three bitmap records into a common form, so that DrawDib need not know which
// it was. dib points into the record's bytes and is valid only as long as they are. On failure
// args and dib may already be partly written.
bool ReadBitmapRecord(const RecordView &rec, BlitArgs *args, Dib *dib, std::string *error)
{
    const BlitLayout *found = LayoutOf(rec.function);
    const std::string name = DescribeFunction(rec.function);
    if (!found)
        return Fail(error, name + " is not a bitmap record");
    const BlitLayout &layout = *found;
    const uint8_t *p = rec.params;
    size_t n = rec.paramBytes;
    if (n < layout.dibOffset)
        return Fail(error, name + " is too short for its parameters");
    uint32_t rop = ReadU32(p);
    if (rop != kRop_SrcCopy) {
        char text[96];
        snprintf(text, sizeof text, "%s with raster operation 0x%08X is not supported (only SRCCOPY)", name.c_str(),
                 rop);
        return Fail(error, text);
    }
    // A nonzero usage means the colour table holds palette indices, not colours, and palette
    // contents are not kept by this player.
    if (layout.usage >= 0 && ReadU16(p + layout.usage) != 0)
        return Fail(error, name + " with DIB_PAL_COLORS is not supported");
    std::string dibError;
    if (!ParseDib(p + layout.dibOffset, n - layout.dibOffset, dib, &dibError))
        return Fail(error, name + ": " + dibError);
    BlitArgs &a = *args;
    a.xDst = ReadI16(p + layout.xDst);
    a.yDst = ReadI16(p + layout.yDst);
    a.wDst = ReadI16(p + layout.wDst);
    a.hDst = ReadI16(p + layout.hDst);
    a.xSrc = ReadI16(p + layout.xSrc);
    a.ySrc = ReadI16(p + layout.ySrc);
    // A bit block transfer copies as many source pixels as it draws.
    a.wSrc = layout.wSrc >= 0 ? ReadI16(p + layout.wSrc) : a.wDst;
    a.hSrc = layout.hSrc >= 0 ? ReadI16(p + layout.hSrc) : a.hDst;
    // Without source sizes of its own the record took them from the destination, so a negative one
    // gets this message before the general source check.
    if (layout.wSrc < 0 && (a.wDst < 0 || a.hDst < 0))
        return Fail(error, name + " with a negative size is not supported");
    if (a.wSrc < 0 || a.hSrc < 0)
        return Fail(error, name + ": a negative source size is not supported");
    return true;
}

namespace {

bool PlayBlit(const PlayState &s, const RecordView &rec, Raster *out, std::string *error)
{
    BlitArgs a;
    Dib dib;
    if (!ReadBitmapRecord(rec, &a, &dib, error))
        return false;
    DrawDib(s, dib, a, out);
    return true;
}

// Applies one record to the state or the raster. A record it cannot play is an error and is not
// skipped, so a successful run means that the whole metafile was understood.
bool PlayRecord(PlayState &s, const RecordView &rec, Raster *out, std::string *error)
{
    const uint8_t *p = rec.params;
    size_t n = rec.paramBytes;
    const std::string name = DescribeFunction(rec.function);
    switch (rec.function) {
    case kMetaEof:
    case kMetaRealizePalette:
        return true;
    case kMetaSetWindowOrg:
        if (n < 4)
            return Fail(error, name + " is too short");
        // The parameters are stored last argument first, so y comes before x.
        s.orgY = ReadI16(p), s.orgX = ReadI16(p + 2);
        return true;
    case kMetaSetWindowExt:
        if (n < 4)
            return Fail(error, name + " is too short");
        s.extY = ReadI16(p), s.extX = ReadI16(p + 2);
        // MapX and MapY divide by the extent, so a zero must never get into use; the failure ends
        // the playing.
        if (s.extX == 0 || s.extY == 0)
            return Fail(error, name + " sets an empty extent");
        s.hasExtent = true;
        return true;
    case kMetaSetStretchBltMode:
        // Wine writes one word, Windows two; every mode is drawn as COLORONCOLOR.
        if (rec.sizeWords != 4 && rec.sizeWords != 5)
            return Fail(error, name + " has size " + std::to_string(rec.sizeWords) + " (4 or 5 expected)");
        return true;
    // Only the slot is recorded; the palette's colours are not, as no record played here draws
    // through them. The header is a version word and the entry count, followed by 4 bytes per
    // entry.
    case kMetaCreatePalette: {
        if (n < 4)
            return Fail(error, name + " is too short");
        uint16_t entries = ReadU16(p + 2);
        if ((size_t)entries * 4 > n - 4)
            return Fail(error, name + " holds fewer than its " + std::to_string(entries) + " entries");
        // A new object takes the lowest free slot, and later records name it by that index. After
        // two creations and a deletion of object 0, the next palette is object 0 again. Only
        // palettes fill slots, since records creating other objects are refused.
        auto slot = std::find(s.slots.begin(), s.slots.end(), false);
        if (slot == s.slots.end())
            return Fail(error, name + " finds the object table (" + std::to_string(s.slots.size()) +
                                   " slots from the header) full");
        *slot = true;
        return true;
    }
    case kMetaSelectPalette:
    case kMetaDeleteObject: {
        if (n < 2)
            return Fail(error, name + " is too short");
        uint16_t index = ReadU16(p);
        if (index >= s.slots.size() || !s.slots[index])
            return Fail(error, name + " names object " + std::to_string(index) + ", which does not exist");
        // Selecting needs no more than the check that the object exists; deleting also frees the
        // slot for the next creation.
        if (rec.function == kMetaDeleteObject)
            s.slots[index] = false;
        return true;
    }
    default:
        if (IsBitmapRecord(rec.function))
            return PlayBlit(s, rec, out, error);
        return Fail(error, name + " is not supported by this player");
    }
}

} // namespace

// Checks the header and the chain of records without interpreting their parameters. The views
// point into data, which must outlive them. On failure records may hold those found so far, and
// *header is set once the header itself has passed. data must start at the metafile header: a
// placeable file's first word, 0xCDD7, would be refused as a type.
bool WalkMetafile(const uint8_t *data, size_t size, MetafileHeader *header, std::vector<RecordView> *records,
                  std::string *error)
{
    records->clear();
    if (!data || size < kMetaHeaderBytes)
        return Fail(error, "shorter than the 18-byte metafile header");
    MetafileHeader h;
    h.type = ReadU16(data);
    h.headerSize = ReadU16(data + 2);
    h.version = ReadU16(data + 4);
    h.sizeWords = ReadU32(data + 6);
    h.numberOfObjects = ReadU16(data + 10);
    h.maxRecord = ReadU32(data + 12);
    if (h.type != 1 && h.type != 2)
        return Fail(error, "metafile type " + std::to_string(h.type) + " (1 or 2 expected)");
    if (h.headerSize != 9)
        return Fail(error, "header size " + std::to_string(h.headerSize) + " words (9 expected)");
    // Compared in words, so that doubling sizeWords below stays within size. Bytes after the
    // stated size are ignored.
    if (h.sizeWords > size / 2)
        return Fail(error, "the header gives " + std::to_string(h.sizeWords) + " words but there are only " +
                               std::to_string(size) + " bytes");
    // At least (18 + 6) / 2 = 12 words, so that pos starts no further than end and end - pos
    // cannot wrap.
    if (h.sizeWords < (kMetaHeaderBytes + kRecordHeaderBytes) / 2)
        return Fail(error, "the header gives " + std::to_string(h.sizeWords) + " words, too few for any record");
    *header = h;

    const size_t end = (size_t)h.sizeWords * 2;
    size_t pos = kMetaHeaderBytes;
    for (;;) {
        if (end - pos < kRecordHeaderBytes)
            return Fail(error, "the records end at byte " + std::to_string(pos) + " without META_EOF");
        uint32_t words = ReadU32(data + pos);
        uint16_t function = ReadU16(data + pos + 4);
        // The size includes the record's own 3-word header. A smaller one would make paramBytes
        // wrap around, and a size of 0 would keep the loop in place for ever.
        if (words < 3)
            return Fail(error, "the record at byte " + std::to_string(pos) + " has size " + std::to_string(words) +
                                   " words (at least 3)");
        // Keeps pos at or before end after each step, which the subtractions in this loop rely on.
        if (words > (end - pos) / 2)
            return Fail(error, DescribeFunction(function) + " at byte " + std::to_string(pos) + " (" +
                                   std::to_string(words) + " words) runs past the end of the metafile");
        if (words > h.maxRecord)
            return Fail(error, DescribeFunction(function) + " at byte " + std::to_string(pos) + " (" +
                                   std::to_string(words) + " words) is larger than the header's MaxRecord " +
                                   std::to_string(h.maxRecord));
        RecordView rec;
        rec.function = function;
        rec.sizeWords = words;
        rec.params = data + pos + kRecordHeaderBytes;
        rec.paramBytes = (size_t)words * 2 - kRecordHeaderBytes;
        records->push_back(rec);
        pos += (size_t)words * 2;
        if (function == kMetaEof) {
            // pos has already moved past the record, so it must now equal end; the message goes
            // back to the record's start.
            if (pos != end)
                return Fail(error, "META_EOF at byte " + std::to_string(pos - (size_t)words * 2) +
                                       " is not the last record");
            return true;
        }
    }
}

// Like WalkMetafile, but each record owns a copy of its parameters and may outlive data. Copying
// starts only after the whole walk has succeeded, so records is empty on failure.
bool ParseMetafile(const uint8_t *data, size_t size, MetafileHeader *header, std::vector<MetafileRecord> *records,
                   std::string *error)
{
    std::vector<RecordView> views;
    records->clear();
    if (!WalkMetafile(data, size, header, &views, error))
        return false;
    for (const RecordView &v : views) {
        MetafileRecord rec;
        rec.function = v.function;
        rec.sizeWords = v.sizeWords;
        rec.params.assign(v.params, v.params + v.paramBytes);
        records->push_back(std::move(rec));
    }
    return true;
}

// Walks the whole metafile before touching out, so a damaged structure leaves the caller's raster
// as it was. A record refused later leaves out with whatever was drawn up to then.
bool PlayMetafile(const uint8_t *data, size_t size, uint32_t width, uint32_t height, Raster *out,
                  std::string *error)
{
    // 2^30 pixels (3 GiB of RGB) is far beyond any picture this player is asked for.
    if ((uint64_t)width * height > (1ull << 30))
        return Fail(error, "a raster of " + std::to_string(width) + " x " + std::to_string(height) +
                               " pixels is too large");
    MetafileHeader header;
    std::vector<RecordView> records;
    if (!WalkMetafile(data, size, &header, &records, error))
        return false;
    out->width = width;
    out->height = height;
    // The raster starts out white, which stays wherever no bitmap is drawn.
    out->rgb.assign((size_t)width * height * 3, 0xFF);
    PlayState s;
    s.width = width;
    s.height = height;
    // The header fixes the number of object slots; creating one more than fits fails and does not
    // grow the table.
    s.slots.assign(header.numberOfObjects, false);
    for (const RecordView &rec : records) {
        if (!PlayRecord(s, rec, out, error))
            return false;
    }
    return true;
}
