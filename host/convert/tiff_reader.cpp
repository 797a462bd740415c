// The host's reader of a TIFF file: the header, the walk along the directory
// chain to the image the filter imports, each entry read as the filter reads
// it (the same normalisation, the same refusals in file order, the same
// probes of values held elsewhere in the file), then the rest of the chain
// counted. Every read is checked against the file's size, and the walk is
// bounded by kReaderMaxDirectories and a record of the directories visited.
#include "host/convert/tiff_reader.h"

#include <stdio.h>

#include <algorithm>
#include <set>

#include "core/result_codes.h"
#include "host/system/file_system.h"

namespace {

enum : uint16_t { kTypeShort = 3, kTypeLong = 4 };
enum : uint32_t { kEntryBytes = 12, kHeaderBytes = 8 };
// The filter seeks with a signed 32-bit distance: offsets above this are unreachable.
const uint64_t kLastReachableOffset = 0x7FFFFFFFu;
// A metafile's extents are 16-bit signed numbers.
const uint32_t kMaxMetafileExtent = 32767;

struct Reader {
    ReadOnlyFile file;
    bool bigEndian = false;

    uint16_t Word16(const uint8_t *p) const
    {
        return bigEndian ? (uint16_t)((p[0] << 8) | p[1]) : (uint16_t)(p[0] | (p[1] << 8));
    }
    uint32_t Word32(const uint8_t *p) const
    {
        return bigEndian ? ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]
                         : (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
    }
    // Exactly count bytes at offset; false when the file does not hold them.
    bool Read(uint64_t offset, void *bytes, size_t count) const
    {
        return offset <= file.size && count <= file.size - offset && ReadFileAt(file, offset, bytes, count) == count;
    }
    // A seek the filter can make to offset, then an exact read there.
    bool ReadReachable(uint64_t offset, void *bytes, size_t count) const
    {
        return offset <= kLastReachableOffset && Read(offset, bytes, count);
    }
    // Whether the file holds length bytes at offset, all reachable (the filter
    // probes the last one).
    bool Holds(uint64_t offset, uint64_t length) const
    {
        if (length == 0)
            return true;
        uint64_t last = offset + length - 1;
        return last <= kLastReachableOffset && last < file.size;
    }
};

// One entry after the filter's normalisation: a SHORT of one or two values
// holds them in bytes 8-9 and 10-11; anything else has bytes 8-11 as one number.
struct Entry {
    uint16_t tag, type;
    uint32_t count, value, secondValue;
};

Entry Normalise(const Reader &r, const uint8_t *raw)
{
    Entry e;
    e.tag = r.Word16(raw);
    e.type = r.Word16(raw + 2);
    e.count = r.Word32(raw + 4);
    if (e.type == kTypeShort && e.count <= 2) {
        e.value = r.Word16(raw + 8);
        e.secondValue = r.Word16(raw + 10);
    } else {
        e.value = r.Word32(raw + 8);
        e.secondValue = 0;
    }
    return e;
}

const char *TagName(uint16_t tag)
{
    switch (tag) {
    case 258: return "BitsPerSample";
    case 273: return "StripOffsets";
    case 279: return "StripByteCounts";
    case 282: return "XResolution";
    case 283: return "YResolution";
    case 286: return "XPosition";
    case 287: return "YPosition";
    case 291: return "GrayResponseCurve";
    case 301: return "TransferFunction";
    case 320: return "ColorMap";
    default: return "an entry";
    }
}

std::string Num(uint64_t v) { return std::to_string(v); }

// The state of one directory as the filter holds it while reading entries,
// with the first refusal and a tolerant description beside it.
struct DirectoryRead {
    // The filter's fields, after its per-directory defaults.
    uint32_t width = 0, length = 0, stripCount = 0, rowsPerStrip = 0;
    bool stripOffsets = false;
    uint32_t samplesPerPixel = 1, bitsPerSample = 1;
    uint32_t resNum[2] = {300, 300}, resDen[2] = {1, 1};
    uint32_t posDen[2] = {1, 1};
    bool skip = false;
    // The first refusal, in file order, and the tag and value that gave it.
    uint16_t code = TIF_OK;
    std::string cause;
    uint16_t refusedTag = 0;
    uint32_t refusedValue = 0;
    TiffImageFacts facts;
    uint32_t entries = 0;  // its entry count
    uint32_t readable = 0; // entries the file holds in full
    uint32_t next = 0;     // the next-directory offset, when nextRead
    bool nextRead = false;
};

void Refuse(DirectoryRead *d, uint16_t code, const std::string &cause, uint16_t tag = 0, uint32_t value = 0)
{
    if (d->code == TIF_OK) {
        d->code = code;
        d->cause = cause;
        d->refusedTag = tag;
        d->refusedValue = value;
    }
}

// ResolutionUnit 3 (centimetre) turns the resolution the directory holds at
// that moment into pixels per inch, 2.54 cm to the inch: numerator * 254 over
// denominator * 100, formed in 64 bits and kept as a fraction while both fit
// 32 bits, else as its truncated quotient over 1 (at most 2^32 - 1); a zero
// denominator stays zero. A resolution entry after it replaces the result.
void ConvertCentimetres(uint32_t *num, uint32_t *den)
{
    const uint64_t n = (uint64_t)*num * 254, d = (uint64_t)*den * 100;
    if (n <= 0xFFFFFFFFu && d <= 0xFFFFFFFFu) {
        *num = (uint32_t)n;
        *den = (uint32_t)d;
    } else if (d != 0) {
        *num = (uint32_t)std::min<uint64_t>(n / d, 0xFFFFFFFFu);
        *den = 1;
    }
}

// ReadEntryArray's acceptance: SHORT or LONG, a count whose words fit 32 bits,
// and values the file holds where they are not in the entry itself.
bool ArrayHeld(const Reader &r, const Entry &e, bool resumable)
{
    if ((e.type != kTypeShort && e.type != kTypeLong) || e.count == 0 || e.count > 0x3FFFFFFFu)
        return false;
    if (e.count == 1 || (e.count == 2 && e.type == kTypeShort))
        return true;
    return resumable && r.Holds(e.value, (uint64_t)e.count * (e.type == kTypeShort ? 2 : 4));
}

std::string ArrayCause(const Reader &r, const Entry &e)
{
    std::string name = TagName(e.tag);
    if (e.type != kTypeShort && e.type != kTypeLong)
        return name + " of field type " + Num(e.type) + ", not SHORT or LONG";
    if (e.count == 0)
        return name + " with no values";
    if (e.count > 0x3FFFFFFFu)
        return name + " with " + Num(e.count) + " values";
    return "the " + Num(e.count) + " values of " + name + " at offset " + Num(e.value) + " lie beyond the end of the " +
           Num(r.file.size) + "-byte file";
}

// Up to 16 values of an entry (for a description); empty when unreadable.
std::vector<uint32_t> EntryValues(const Reader &r, const Entry &e)
{
    if (e.count == 1)
        return {e.value};
    if (e.count == 2 && e.type == kTypeShort)
        return {e.value, e.secondValue};
    if (e.type != kTypeShort && e.type != kTypeLong)
        return {};
    const uint32_t size = e.type == kTypeShort ? 2 : 4, n = std::min<uint32_t>(e.count, 16);
    uint8_t bytes[64];
    if (!r.Read(e.value, bytes, (size_t)n * size))
        return {};
    std::vector<uint32_t> values;
    for (uint32_t i = 0; i < n; ++i)
        values.push_back(size == 2 ? r.Word16(bytes + 2 * i) : r.Word32(bytes + 4 * i));
    return values;
}

const char *Plural(uint64_t n, const char *one, const char *many) { return n == 1 ? one : many; }

std::string BitsList(const std::vector<uint32_t> &bits)
{
    std::string text;
    for (size_t i = 0; i < bits.size(); ++i)
        text += (i ? ", " : "") + Num(bits[i]);
    return text;
}

// "4 samples per pixel, CMYK": the samples with what the photometric says they are.
std::string SamplesCause(const TiffImageFacts &f, uint32_t samples)
{
    std::string text = Num(samples) + Plural(samples, " sample per pixel", " samples per pixel");
    if (f.hasPhotometric) {
        if (f.photometric == 5)
            return text + ", CMYK";
        if (f.photometric == 2 && samples == 4)
            return text + ", RGB with alpha";
        if ((f.photometric == 0 || f.photometric == 1) && samples == 2)
            return text + ", grey with alpha";
    }
    return text;
}

const char *OrientationWords(uint32_t v)
{
    switch (v) {
    case 2: return "mirrored left to right";
    case 3: return "rotated 180 degrees";
    case 4: return "mirrored top to bottom";
    case 5: return "transposed";
    case 6: return "rotated 90 degrees";
    case 7: return "transversed";
    case 8: return "rotated 270 degrees";
    default: return "not a TIFF orientation";
    }
}

// BitsPerSample: one value, or three that must all be 8 (read from the file).
void ActOnBitsPerSample(const Reader &r, const Entry &e, bool resumable, DirectoryRead *d)
{
    const std::vector<uint32_t> values = EntryValues(r, e);
    d->facts.bitsPerSample = values;
    if (e.count == 1) {
        d->bitsPerSample = e.value;
    } else if (e.count != 3) {
        // Worded after the last entry, when the photometric is known.
        Refuse(d, TIF_ERR_FORMAT, std::string(), 258, e.count);
    } else {
        d->samplesPerPixel = 3;
        if (!ArrayHeld(r, e, resumable))
            Refuse(d, TIF_ERR_FORMAT, ArrayCause(r, e));
        else if (values.size() == 3 && !(values[0] == 8 && values[1] == 8 && values[2] == 8))
            Refuse(d, TIF_ERR_DEPTH, "3 samples of " + BitsList(values) + " bits");
        else if (values.size() == 3)
            d->bitsPerSample = 8;
    }
}

// The array tags: each must be one ReadEntryArray takes, StripByteCounts only
// when it has values for the strips of a StripOffsets before it.
void ActOnArray(const Reader &r, const Entry &e, bool resumable, DirectoryRead *d)
{
    const bool refused = d->code != TIF_OK;
    if (e.tag == 273) {
        d->facts.strips = e.count;
        d->stripCount = 0;
    }
    if (e.tag == 279 && e.count < d->stripCount)
        return;
    if (!ArrayHeld(r, e, resumable)) {
        Refuse(d, TIF_ERR_FORMAT, ArrayCause(r, e));
    } else if (e.tag == 273 && !refused) {
        d->stripCount = e.count;
        d->stripOffsets = true;
    }
}

// The four rational tags: two words at the entry's offset.
void ActOnRational(const Reader &r, const Entry &e, bool resumable, DirectoryRead *d)
{
    uint8_t rational[8];
    if (!resumable || !r.ReadReachable(e.value, rational, 8)) {
        Refuse(d, TIF_ERR_FORMAT, std::string("the ") + TagName(e.tag) + " value at offset " + Num(e.value) +
                                      " lies beyond the end of the " + Num(r.file.size) + "-byte file");
        return;
    }
    const uint32_t num = r.Word32(rational), den = r.Word32(rational + 4);
    if (e.tag >= 286) {
        d->posDen[e.tag - 286] = den;
    } else {
        d->resNum[e.tag - 282] = num;
        d->resDen[e.tag - 282] = den;
        d->facts.hasResolution = true;
    }
}

// Acts on one entry as the filter does; the facts take every entry, the
// verdict only the first refusal.
void ActOnEntry(const Reader &r, const Entry &e, bool resumable, DirectoryRead *d)
{
    TiffImageFacts &f = d->facts;
    const uint32_t v = e.value;
    switch (e.tag) {
    case 254:
        f.newSubfileType = v;
        if (v & 2)
            Refuse(d, TIF_ERR_FORMAT, "one page of a multi-page document (NewSubfileType " + Num(v) + ")");
        else if (v & 5)
            d->skip = true;
        break;
    case 255:
        f.subfileType = v;
        if (v == 3)
            Refuse(d, TIF_ERR_FORMAT, "one page of a multi-page document (SubfileType 3)");
        else if (v == 2)
            d->skip = true;
        break;
    case 256:
        d->width = f.width = v;
        break;
    case 257:
        d->length = f.height = v;
        break;
    case 258:
        ActOnBitsPerSample(r, e, resumable, d);
        break;
    case 259:
        f.compression = v;
        if (v != 1 && v != 2 && v != 5 && v != 32773)
            Refuse(d, TIF_ERR_COMPRESSION, "compression " + CompressionWords(v));
        break;
    case 262:
        f.hasPhotometric = true;
        f.photometric = v;
        if (v == 4)
            d->skip = true;
        break;
    case 273:
    case 279:
    case 291:
    case 301:
    case 320:
        ActOnArray(r, e, resumable, d);
        break;
    case 274:
        f.orientation = v;
        if (v != 1)
            Refuse(d, TIF_ERR_FORMAT, "orientation " + Num(v) + " (" + OrientationWords(v) + ")");
        break;
    case 277:
        f.samplesPerPixel = v;
        d->samplesPerPixel = v;
        if (v != 1 && v != 3)
            Refuse(d, TIF_ERR_DEPTH, std::string(), 277, v);
        break;
    case 278:
        d->rowsPerStrip = f.rowsPerStrip = v;
        break;
    case 282:
    case 283:
    case 286:
    case 287:
        ActOnRational(r, e, resumable, d);
        break;
    case 284:
        f.planar = v;
        if (v != 1)
            Refuse(d, TIF_ERR_FORMAT,
                   v == 2 ? "planar (separate planes)" : "PlanarConfiguration " + Num(v) + ", not a TIFF one");
        break;
    case 292:
        if (v >= 8)
            Refuse(d, TIF_ERR_FORMAT, "T4Options " + Num(v) + " (options TIFF 6.0 does not define)");
        break;
    case 293:
        if (v >= 4)
            Refuse(d, TIF_ERR_FORMAT, "T6Options " + Num(v) + " (options TIFF 6.0 does not define)");
        break;
    case 296:
        f.resolutionUnit = v;
        if (v == 3) {
            ConvertCentimetres(&d->resNum[0], &d->resDen[0]);
            ConvertCentimetres(&d->resNum[1], &d->resDen[1]);
        }
        break;
    case 317:
        f.predictor = v;
        if (v != 1 && v != 2)
            Refuse(d, TIF_ERR_COMPRESSION,
                   "predictor " + Num(v) + (v == 3 ? " (floating point)" : ""));
        break;
    case 322:
        f.tiled = true;
        f.tileWidth = v;
        break;
    case 323:
        f.tiled = true;
        f.tileLength = v;
        break;
    case 324:
    case 325:
        f.tiled = true;
        break;
    default:
        break;
    }
}

// Reads the directory at offset (its count already known to be readable and
// not 0): every entry the file holds, in file order, then its link when the
// entries are whole.
DirectoryRead ReadDirectory(const Reader &r, uint64_t offset, uint16_t entryCount, uint32_t index)
{
    DirectoryRead d;
    d.entries = entryCount;
    std::vector<uint8_t> bytes((size_t)entryCount * kEntryBytes + 4);
    const uint64_t first = offset + 2;
    size_t got = first < r.file.size ? ReadFileAt(r.file, first, bytes.data(),
                                                  (size_t)std::min<uint64_t>(bytes.size(), r.file.size - first))
                                     : 0;
    d.readable = (uint32_t)std::min<size_t>(got / kEntryBytes, entryCount);
    for (uint32_t i = 0; i < d.readable; ++i) {
        const Entry e = Normalise(r, bytes.data() + (size_t)kEntryBytes * i);
        // The filter comes back to the entry's end after reading elsewhere.
        const bool resumable = first + (uint64_t)kEntryBytes * (i + 1) <= kLastReachableOffset;
        ActOnEntry(r, e, resumable, &d);
    }
    if (d.readable < entryCount)
        Refuse(&d, TIF_ERR_FORMAT,
               "directory " + Num(index) + " is cut short: the file ends inside its " + Num(entryCount) + " entries");
    else if (got >= bytes.size()) {
        d.next = r.Word32(bytes.data() + (size_t)kEntryBytes * entryCount);
        d.nextRead = true;
    }
    TiffImageFacts &f = d.facts;
    if (d.refusedTag == 258)
        d.cause = d.refusedValue > 1 && d.refusedValue <= 16 ? SamplesCause(f, d.refusedValue)
                                                             : "BitsPerSample with " + Num(d.refusedValue) + " values";
    else if (d.refusedTag == 277)
        d.cause = SamplesCause(f, d.refusedValue);
    f.dpiKnown = d.resDen[0] != 0 && d.resDen[1] != 0;
    f.xDpi = f.dpiKnown ? d.resNum[0] / d.resDen[0] : 0;
    f.yDpi = f.dpiKnown ? d.resNum[1] / d.resDen[1] : 0;
    if (f.samplesPerPixel == 1 && d.samplesPerPixel == 3)
        f.samplesPerPixel = 3;
    return d;
}

// The entry count of the directory at offset; 0 with the cause when it cannot
// be read or is 0.
uint16_t EntryCountAt(const Reader &r, uint64_t offset, uint32_t index, std::string *cause)
{
    uint8_t bytes[2];
    const std::string which = "directory " + Num(index);
    if (offset > kLastReachableOffset) {
        *cause = which + " lies at offset " + Num(offset) + ", beyond the 2 GiB that can be reached";
        return 0;
    }
    if (!r.Read(offset, bytes, 2)) {
        *cause = which + " lies at offset " + Num(offset) + ", beyond the end of the " + Num(r.file.size) +
                 "-byte file";
        return 0;
    }
    uint16_t count = r.Word16(bytes);
    if (count == 0)
        *cause = which + " has no entries";
    return count;
}

// The tests of the chosen directory, after all its entries.
void FinishImage(const DirectoryRead &d, TiffReading *out)
{
    const TiffImageFacts &f = d.facts;
    auto refuse = [&](uint16_t code, const std::string &cause) {
        out->code = code;
        out->cause = cause;
    };
    if (d.stripCount == 0 || !d.stripOffsets) {
        if (f.tiled)
            refuse(TIF_ERR_FORMAT, f.tileWidth && f.tileLength ? "tiled (TileWidth " + Num(f.tileWidth) +
                                                                     ", TileLength " + Num(f.tileLength) + ")"
                                                               : std::string("tiled"));
        else
            refuse(TIF_ERR_FORMAT, "the image has no StripOffsets");
        return;
    }
    if (d.length == 0 || d.width == 0)
        return refuse(TIF_ERR_FORMAT, std::string("the image's ") + (d.length == 0 ? "ImageLength" : "ImageWidth") +
                                          " is 0");
    const char *zero = d.resDen[0] == 0   ? "XResolution"
                       : d.resDen[1] == 0 ? "YResolution"
                       : d.posDen[0] == 0 ? "XPosition"
                       : d.posDen[1] == 0 ? "YPosition"
                                          : nullptr;
    if (zero)
        return refuse(TIF_ERR_FORMAT, std::string("the image's ") + zero + " has a denominator of 0");
    const uint64_t bitsPerPixel = (uint64_t)d.samplesPerPixel * d.bitsPerSample;
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24) {
        if (d.samplesPerPixel == 1)
            return refuse(TIF_ERR_DEPTH, Num(d.bitsPerSample) + Plural(d.bitsPerSample, " bit", " bits") +
                                             " per sample");
        return refuse(TIF_ERR_DEPTH, Num(d.samplesPerPixel) + " samples of " + Num(d.bitsPerSample) +
                                         Plural(d.bitsPerSample, " bit", " bits"));
    }
    if (bitsPerPixel * d.width + 7 > 0xFFFFFFFFu)
        return refuse(TIF_ERR_FORMAT, "rows of " + Num(d.width) + " pixels of " + Num(bitsPerPixel) +
                                          " bits are too long to hold");
    out->code = TIF_OK;
}

// The file's first bytes, named when they are those of a common kind of file.
std::string Lookalike(const uint8_t *b, size_t n)
{
    auto starts = [&](const char *magic, size_t len) { return n >= len && std::equal(b, b + len, (const uint8_t *)magic); };
    if (starts("\x89PNG", 4))
        return "a PNG image";
    if (starts("\xFF\xD8\xFF", 3))
        return "a JPEG image";
    if (starts("GIF8", 4))
        return "a GIF image";
    if (starts("%PDF", 4))
        return "a PDF document";
    if (starts("BM", 2))
        return "a BMP image";
    if (starts("\xD7\xCD\xC6\x9A", 4))
        return "a placeable Windows metafile";
    return std::string();
}

// Directories and full images in the chain from offset, as far as it can be
// followed; each is read once, in at most the file's bytes of entries.
void CountChain(const Reader &r, uint64_t offset, TiffReading *out)
{
    std::set<uint64_t> visited;
    uint64_t entriesRead = 0;
    while (offset != 0 && visited.size() < kReaderMaxDirectories && visited.insert(offset).second) {
        std::string ignored;
        uint16_t count = EntryCountAt(r, offset, 0, &ignored);
        entriesRead += count;
        if (count == 0 || entriesRead * kEntryBytes > r.file.size)
            return;
        DirectoryRead d = ReadDirectory(r, offset, count, 0);
        ++out->directories;
        const TiffImageFacts &f = d.facts;
        const bool passedOver = !(f.newSubfileType & 2) && f.subfileType != 3 &&
                                ((f.newSubfileType & 5) || f.subfileType == 2 || (f.hasPhotometric && f.photometric == 4));
        if (!passedOver)
            ++out->images;
        if (!d.nextRead)
            return;
        offset = d.next;
    }
}

void Walk(const Reader &r, uint32_t firstOffset, TiffReading *out)
{
    std::set<uint32_t> visited = {firstOffset};
    uint32_t offset = firstOffset;
    // A sound file holds each entry once: a walk whose entries in all would
    // fill more than the file (directories that overlap) ends, as the filter's does.
    uint64_t entriesParsed = 0, entriesEnd = 0;
    for (uint32_t index = 1;; ++index) {
        std::string cause;
        uint16_t count = EntryCountAt(r, offset, index, &cause);
        if (count == 0) {
            out->code = TIF_ERR_FORMAT;
            out->cause = cause;
            return;
        }
        entriesParsed += count;
        entriesEnd = std::max<uint64_t>(entriesEnd, (uint64_t)offset + 2 + (uint64_t)kEntryBytes * count);
        const uint64_t entryBytes = entriesParsed * kEntryBytes;
        if (entryBytes > entriesEnd && !r.Holds(0, entryBytes)) {
            out->code = TIF_ERR_FORMAT;
            out->cause = "its directories overlap: the " + Num(index) + " walked hold more entries than the " +
                         Num(r.file.size) + "-byte file has room for";
            return;
        }
        DirectoryRead d = ReadDirectory(r, offset, count, index);
        out->directory = index;
        if (d.code != TIF_OK || !d.skip) {
            out->haveFacts = true;
            out->image = d.facts;
        }
        if (d.code != TIF_OK) {
            out->code = d.code;
            out->cause = d.cause;
            return;
        }
        if (!d.skip)
            return FinishImage(d, out);
        out->directory = 0;
        out->code = TIF_ERR_FORMAT;
        if (!d.nextRead) {
            out->cause = "the file ends before the link after directory " + Num(index);
            return;
        }
        if (d.next == 0) {
            out->cause = "every directory is a reduced-resolution image or a transparency mask: there is no full image";
            return;
        }
        if (visited.count(d.next)) {
            out->cause = "the directory chain loops: directory " + Num(index) + " leads back to an earlier one";
            return;
        }
        if (visited.size() == kReaderMaxDirectories) {
            out->cause = "the directory chain is longer than " + Num(kReaderMaxDirectories) + " directories";
            return;
        }
        visited.insert(d.next);
        offset = d.next;
    }
}

} // namespace

TiffReading ReadTiffFile(const std::string &path)
{
    TiffReading out;
    Reader r;
    if (!OpenReadOnlyFile(path, &r.file, &out.openError)) {
        out.code = TIF_ERR_PARAM;
        out.cause = out.openError;
        return out;
    }
    out.fileBytes = r.file.size;
    uint8_t header[kHeaderBytes];
    const size_t got = ReadFileAt(r.file, 0, header, sizeof header);
    out.tiffMark = got >= 2 && ((header[0] == 'I' && header[1] == 'I') || (header[0] == 'M' && header[1] == 'M'));
    out.lookalike = Lookalike(header, got);
    if (got < kHeaderBytes) {
        out.code = TIF_ERR_FORMAT;
        out.cause = got == 0 ? std::string("the file is empty")
                             : "the file is " + Num(r.file.size) + Plural(r.file.size, " byte", " bytes") +
                                   " long, too short for a TIFF header";
    } else if (!out.tiffMark) {
        out.code = TIF_ERR_NOT_TIFF;
        out.cause = out.lookalike.empty() ? "not a TIFF at all" : "not a TIFF at all (it looks like " + out.lookalike + ")";
    } else {
        r.bigEndian = header[0] == 'M';
        out.bigEndian = r.bigEndian;
        out.version = r.Word16(header + 2);
        const uint32_t first = r.Word32(header + 4);
        if (out.version != 42) {
            out.code = TIF_ERR_VERSION;
            out.cause = out.version == 43 ? std::string("BigTIFF (version 43)")
                                          : "TIFF version " + Num(out.version) + ", not 42";
        } else if (first < kHeaderBytes) {
            out.code = TIF_ERR_FORMAT;
            out.cause = "the first directory's offset " + Num(first) + " lies inside the header";
        } else {
            Walk(r, first, &out);
            CountChain(r, first, &out);
        }
    }
    CloseReadOnlyFile(&r.file);
    return out;
}

std::string RefusalCause(const TiffReading &reading, uint16_t code)
{
    if (code == TIF_OK)
        return std::string();
    if (code == reading.code)
        return reading.cause;
    // The structure is sound by the host's reading: the refusal came later.
    if (reading.code == TIF_OK && reading.haveFacts && code == TIF_ERR_FORMAT) {
        const TiffImageFacts &f = reading.image;
        if (f.width > kMaxMetafileExtent || f.height > kMaxMetafileExtent)
            return "the image is " + SizeWords(f) + ", more than a metafile's " + Num(kMaxMetafileExtent) +
                   " units a side";
        return "its strip data is cut short or damaged";
    }
    if (code == TIF_ERR_PARAM && !reading.openError.empty())
        return reading.openError;
    return std::string();
}

std::string MoreImagesNote(const TiffReading &reading)
{
    if (reading.code != TIF_OK || reading.images < 2)
        return std::string();
    return "the file holds " + Num(reading.images) + " images; only the first (directory " + Num(reading.directory) +
           ") was imported";
}

std::string CompressionWords(uint32_t compression)
{
    struct Name {
        uint32_t code;
        const char *name;
    };
    // TIFF 6.0 and the codes in common use since.
    static const Name names[] = {
        {1, "none"},          {2, "CCITT Modified Huffman"}, {3, "CCITT Group 3 fax"},
        {4, "CCITT Group 4 fax"}, {5, "LZW"},               {6, "old-style JPEG"},
        {7, "JPEG"},          {8, "Deflate"},               {9, "JBIG"},
        {32766, "NeXT 2-bit"}, {32771, "CCITT RLEW"},        {32773, "PackBits"},
        {32809, "ThunderScan"}, {32946, "Deflate"},          {34661, "JBIG"},
        {34676, "SGI LogLuv"}, {34677, "SGI LogL"},          {34712, "JPEG 2000"},
        {34887, "LERC"},       {34925, "LZMA"},              {50000, "Zstandard"},
        {50001, "WebP"},       {52546, "JPEG XL"},
    };
    for (const Name &n : names)
        if (n.code == compression)
            return Num(compression) + ", " + n.name;
    return Num(compression) + (compression == 0 ? ", not a TIFF compression" : ", unknown");
}

std::string SizeWords(const TiffImageFacts &f) { return Num(f.width) + " x " + Num(f.height) + " pixels"; }

std::string DepthWords(const TiffImageFacts &f)
{
    std::string bits = f.bitsPerSample.empty() ? "1" : BitsList(f.bitsPerSample);
    const bool one = f.bitsPerSample.empty() || (f.bitsPerSample.size() == 1 && f.bitsPerSample[0] == 1);
    std::string text = bits + (one ? " bit per sample, " : " bits per sample, ") + Num(f.samplesPerPixel) +
                       Plural(f.samplesPerPixel, " sample per pixel", " samples per pixel");
    if (!f.hasPhotometric)
        return text + ", no PhotometricInterpretation";
    static const char *const kinds[] = {"WhiteIsZero", "BlackIsZero", "RGB", "palette", "transparency mask",
                                        "CMYK", "YCbCr", "", "CIELab"};
    const char *kind = f.photometric < 9 ? kinds[f.photometric] : "";
    return text + ", " + (*kind ? std::string(kind) : "photometric " + Num(f.photometric));
}

std::string LayoutWords(const TiffImageFacts &f)
{
    std::string text;
    if (f.tiled)
        text = f.tileWidth && f.tileLength ? "tiled, " + Num(f.tileWidth) + " x " + Num(f.tileLength) + " tiles"
                                           : std::string("tiled");
    else if (f.strips == 1 || f.rowsPerStrip == 0 || f.rowsPerStrip >= f.height)
        text = f.strips == 1 ? "1 strip" : Num(f.strips) + " strips";
    else
        text = Num(f.strips) + Plural(f.strips, " strip", " strips") + " of " + Num(f.rowsPerStrip) +
               Plural(f.rowsPerStrip, " row", " rows");
    if (f.planar == 2)
        text += ", planar (separate planes)";
    if (f.orientation != 1)
        text += ", orientation " + Num(f.orientation) + " (" + OrientationWords(f.orientation) + ")";
    return text;
}

std::string ResolutionWords(const TiffImageFacts &f)
{
    if (!f.dpiKnown)
        return "a resolution with a denominator of 0";
    std::string text = Num(f.xDpi) + " x " + Num(f.yDpi) + " dpi";
    if (!f.hasResolution)
        return "none given (taken as " + text + ")";
    if (f.resolutionUnit == 3)
        return text + " (given per centimetre)";
    if (f.resolutionUnit == 1)
        return text + " (no absolute unit)";
    return text;
}
