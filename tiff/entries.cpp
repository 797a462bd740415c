// Decodes the entries of one image directory into the context: the 26 tags the
// reader interprets, each refusal with its result code. Arrays are sized only
// after the file is known to hold their values, and read once, after the
// entries, for the entry of their tag that stands last; on TIF_OK the file is
// left exactly after the last entry.
#include "tiff/entries.h"

#include "core/checked.h"
#include "core/heap.h"
#include "core/result_codes.h"
#include "core/work_tally.h"
#include "tiff/file_io.h"

enum : uint16_t {
    kTagNewSubfileType = 254,
    kTagSubfileType = 255,
    kTagImageWidth = 256,
    kTagImageLength = 257,
    kTagBitsPerSample = 258,
    kTagCompression = 259,
    kTagPhotometric = 262,
    kTagFillOrder = 266,
    kTagStripOffsets = 273,
    kTagOrientation = 274,
    kTagSamplesPerPixel = 277,
    kTagRowsPerStrip = 278,
    kTagStripByteCounts = 279,
    kTagXResolution = 282,
    kTagYResolution = 283,
    kTagPlanarConfiguration = 284,
    kTagXPosition = 286,
    kTagYPosition = 287,
    kTagGrayResponseUnit = 290,
    kTagGrayResponseCurve = 291,
    kTagT4Options = 292,
    kTagT6Options = 293,
    kTagResolutionUnit = 296,
    kTagTransferFunction = 301,
    kTagPredictor = 317,
    kTagColorMap = 320,
    kTagTileWidth = 322,
    kTagTileLength = 323,
    kTagTileOffsets = 324,
    kTagTileByteCounts = 325,
    kTagExtraSamples = 338,
    kTagJpegTables = 347,
};

DirectoryEntry NormaliseEntry(const ImportContext *ctx, const uint8_t raw[12])
{
    DirectoryEntry e;
    e.tag = FileWord16(ctx, raw);
    e.type = FileWord16(ctx, raw + 2);
    e.count = FileWord32(ctx, raw + 4);
    if (e.type == kTypeShort && e.count <= 2) {
        // TIFF 6.0: values that fit stand left-justified in the value field.
        e.value = FileWord16(ctx, raw + 8);
        e.secondValue = FileWord16(ctx, raw + 10);
    } else {
        e.value = FileWord32(ctx, raw + 8);
        e.secondValue = 0;
    }
    return e;
}

bool IsSupportedCompression(const ImportContext *ctx, uint32_t compression)
{
    if (compression == 1 || compression == 2 || compression == 5 || compression == 32773)
        return true;
    // CCITT Group 3 and 4 (3, 4), JPEG (7; old-style JPEG, 6, stays refused)
    // and Deflate (8, and 32946, the number it had first).
    return ctx->extended &&
           (compression == 3 || compression == 4 || compression == 7 || compression == 8 || compression == 32946);
}

static void FreeArray(uint32_t **array, uint32_t *count)
{
    if (*array)
        HeapFree(filterHeap, 0, *array);
    *array = nullptr;
    if (count)
        *count = 0;
}

// Reads count values of valueSize bytes at entry->value into words, which has
// room for count words; the values are converted to host order in place.
static bool ReadValuesInto(ImportContext *ctx, const DirectoryEntry *entry, uint32_t valueSize, uint32_t *words)
{
    uint8_t *bytes = (uint8_t *)words;
    if (!SeekTo(ctx, entry->value) || !ReadExact(ctx, bytes, entry->count * valueSize))
        return false;
    if (valueSize == 4) {
        for (uint32_t i = 0; i < entry->count; i++)
            words[i] = FileWord32(ctx, bytes + 4 * (size_t)i);
    } else {
        // From the back, so that each 16-bit value is taken before its bytes
        // are overwritten by a wider word: word i covers bytes 4i..4i+3, value
        // j < i lies at 2j..2j+1, below 4i.
        for (uint32_t i = entry->count; i-- > 0;) {
            uint32_t v = FileWord16(ctx, bytes + 2 * (size_t)i);
            words[i] = v;
        }
    }
    return true;
}

static bool ValuesInEntry(const DirectoryEntry *entry)
{
    return entry->count == 1 || (entry->count == 2 && entry->type == kTypeShort);
}

// Whether ReadEntryArray can take the entry's values (kArrayFaultNone): SHORT
// or LONG, a count whose words fit 32 bits, and values that the file holds.
// The probe reads one byte, so it costs the same whatever the count; the
// position is kept.
static uint32_t EntryArrayFault(ImportContext *ctx, const DirectoryEntry *entry)
{
    uint32_t arrayBytes;
    if (entry->type != kTypeShort && entry->type != kTypeLong)
        return kArrayFaultType;
    if (entry->count == 0)
        return kArrayFaultEmpty;
    if (!CheckedMul32(entry->count, 4, &arrayBytes))
        return kArrayFaultWords;
    if (ValuesInEntry(entry))
        return kArrayFaultNone;
    // count * valueSize <= arrayBytes, so it fits.
    uint32_t valueSize = entry->type == kTypeShort ? 2 : 4;
    uint32_t resume;
    if (!TellPosition(ctx, &resume))
        return kArrayFaultBeyondFile;
    bool held = FileHolds(ctx, entry->value, entry->count * valueSize);
    return SeekTo(ctx, resume) && held ? kArrayFaultNone : kArrayFaultBeyondFile;
}

// ReadEntryArray, also giving why the entry's values cannot be taken.
static uint32_t *ReadEntryArrayNoting(ImportContext *ctx, const DirectoryEntry *entry, uint32_t *fault)
{
    // The probe comes before the allocation: a 12-byte entry must not size a
    // buffer the file cannot fill.
    *fault = EntryArrayFault(ctx, entry);
    if (*fault != kArrayFaultNone)
        return nullptr;
    uint32_t arrayBytes = entry->count * 4;
    uint32_t valueSize = entry->type == kTypeShort ? 2 : 4;
    bool inEntry = ValuesInEntry(entry);
    uint32_t resume = 0;
    if (!inEntry && !TellPosition(ctx, &resume))
        return nullptr;

    uint32_t *words = (uint32_t *)HeapAlloc(filterHeap, HEAP_ZERO_MEMORY, arrayBytes);
    if (!words)
        return nullptr;
    if (entry->count == 1) {
        words[0] = entry->value;
        return words;
    }
    if (inEntry) {
        words[0] = entry->value;
        words[1] = entry->secondValue;
        return words;
    }
    // Held in the context while the file is read, so that the attempt's
    // clean-up frees it when a fault ends the read.
    ctx->entryArray = words;
    bool read = ReadValuesInto(ctx, entry, valueSize, words);
    bool back = SeekTo(ctx, resume);
    ctx->entryArray = nullptr;
    if (!read || !back) {
        HeapFree(filterHeap, 0, words);
        return nullptr;
    }
    return words;
}

uint32_t *ReadEntryArray(ImportContext *ctx, const DirectoryEntry *entry)
{
    uint32_t fault;
    return ReadEntryArrayNoting(ctx, entry, &fault);
}

// What ended the entries: the stop, and the entry that gave it.
static void NoteEntry(ImportContext *ctx, uint32_t stop, const DirectoryEntry *entry, uint32_t index)
{
    TiffReadingNote *note = &ctx->note;
    note->stop = stop;
    note->entry = index;
    note->tag = entry->tag;
    note->type = entry->type;
    note->count = entry->count;
    note->value = entry->value;
}

// The array entries of one directory. Each is checked where it stands (so its
// refusal comes in file order) but read only after the walk, once, for the
// entry of its tag that stands last: a tag that comes again replaces its
// pending entry, so repeating an array costs no read of it.
enum { kStripOffsetsArray, kStripByteCountsArray, kGrayResponseCurveArray, kTransferFunctionArray, kColorMapArray,
       kArrayTags };

struct PendingArrays {
    bool present[kArrayTags];
    uint32_t position[kArrayTags]; // index of the entry in the directory
    DirectoryEntry entry[kArrayTags];
};

static uint16_t DeferArray(ImportContext *ctx, const DirectoryEntry *entry, uint32_t index, PendingArrays *pending,
                           int which)
{
    ctx->note.arrayFault = EntryArrayFault(ctx, entry);
    if (ctx->note.arrayFault != kArrayFaultNone)
        return TIF_ERR_FORMAT;
    pending->present[which] = true;
    pending->position[which] = index;
    pending->entry[which] = *entry;
    return TIF_OK;
}

// Replaces an array of the context by the entry's values; an earlier array of
// the same tag is released first. Null (TIF_ERR_FORMAT) leaves the field null.
static uint16_t StoreArray(ImportContext *ctx, const DirectoryEntry *entry, uint32_t **array, uint32_t *count)
{
    FreeArray(array, count);
    uint32_t *words = ReadEntryArray(ctx, entry);
    if (!words)
        return TIF_ERR_FORMAT;
    *array = words;
    *count = entry->count;
    return TIF_OK;
}

// Reads the pending arrays in the order their entries stand.
static uint16_t ReadPendingArrays(ImportContext *ctx, PendingArrays *pending)
{
    uint32_t **arrays[kArrayTags] = {&ctx->stripOffsets, &ctx->stripByteCounts, &ctx->grayResponseCurve,
                                     &ctx->transferFunction, &ctx->colorMap};
    uint32_t *counts[kArrayTags] = {&ctx->stripCount, &ctx->stripByteCountsCount, &ctx->grayResponseCurveCount,
                                    &ctx->transferFunctionCount, &ctx->colorMapCount};
    for (;;) {
        int next = -1;
        for (int i = 0; i < kArrayTags; i++) {
            if (pending->present[i] && (next < 0 || pending->position[i] < pending->position[next]))
                next = i;
        }
        if (next < 0)
            return TIF_OK;
        pending->present[next] = false;
        uint16_t rc = StoreArray(ctx, &pending->entry[next], arrays[next], counts[next]);
        if (rc != TIF_OK) {
            NoteEntry(ctx, kTiffStopArrayRead, &pending->entry[next], pending->position[next]);
            return rc;
        }
    }
}

static uint16_t ReadRational(ImportContext *ctx, uint32_t offset, uint32_t *num, uint32_t *den)
{
    uint32_t resume;
    uint8_t bytes[8];
    if (!TellPosition(ctx, &resume) || !SeekTo(ctx, offset) || !ReadExact(ctx, bytes, sizeof bytes))
        return TIF_ERR_FORMAT;
    *num = FileWord32(ctx, bytes);
    *den = FileWord32(ctx, bytes + 4);
    return SeekTo(ctx, resume) ? TIF_OK : TIF_ERR_FORMAT;
}

// A resolution per centimetre made per inch, 2.54 cm to the inch as 254/100.
// The fraction times 254/100 is kept while both products fit 32 bits; beyond,
// its quotient over 1, saturated, so that a writer's large fraction (pixels
// per cm over 2^24, say) gives its true resolution, not a wrapped one. Both
// give the same truncated quotient. A zero denominator stays zero, refused.
static void ResolutionPerInch(uint32_t *num, uint32_t *den)
{
    const uint64_t n = (uint64_t)*num * 254, d = (uint64_t)*den * 100;
    if (n <= UINT32_MAX && d <= UINT32_MAX) {
        *num = (uint32_t)n;
        *den = (uint32_t)d;
    } else if (d != 0) {
        const uint64_t perInch = n / d;
        *num = perInch > UINT32_MAX ? UINT32_MAX : (uint32_t)perInch;
        *den = 1;
    }
}

static uint16_t ReadBitsPerSample(ImportContext *ctx, const DirectoryEntry *entry)
{
    if (entry->count == 1) {
        ctx->bitsPerSample = entry->value;
        return TIF_OK;
    }
    // The extended reading takes a value per sample for 2 to 4 samples, all
    // alike; which layouts it draws is decided with the whole directory read.
    const bool perSample = ctx->extended && entry->count >= 2 && entry->count <= 4;
    if (entry->count != 3 && !perSample)
        return TIF_ERR_FORMAT;
    if (entry->count == 3)
        ctx->samplesPerPixel = 3;
    uint32_t *bits = ReadEntryArrayNoting(ctx, entry, &ctx->note.arrayFault);
    if (!bits)
        return TIF_ERR_FORMAT;
    bool alike = true;
    for (uint32_t i = 1; i < entry->count; i++)
        alike = alike && bits[i] == bits[0];
    const uint32_t first = bits[0];
    HeapFree(filterHeap, 0, bits);
    if (!ctx->extended && !(alike && first == 8))
        return TIF_ERR_DEPTH;
    if (!alike)
        return TIF_ERR_DEPTH;
    ctx->bitsPerSample = first;
    return TIF_OK;
}

uint32_t SubfileRule(const ImportContext *ctx, uint16_t tag, uint32_t value)
{
    switch (tag) {
    case kTagNewSubfileType:
        // Bit 1 (one page of several) refuses, whatever the other bits say,
        // unless the host reads pages (the extended reading).
        if ((value & 2) && !ctx->extended)
            return kSubfilePage;
        return value & 5 ? kSubfilePassOver : kSubfileNone; // reduced-resolution image or transparency mask
    case kTagSubfileType:
        if (value == 3 && !ctx->extended)
            return kSubfilePage;
        return value == 2 ? kSubfilePassOver : kSubfileNone;
    case kTagPhotometric:
        return value == 4 ? kSubfilePassOver : kSubfileNone; // transparency mask
    default:
        return kSubfileNone;
    }
}

uint16_t ActOnResolutionEntry(ImportContext *ctx, const DirectoryEntry *e)
{
    switch (e->tag) {
    case kTagXResolution:
        return ReadRational(ctx, e->value, &ctx->xResNum, &ctx->xResDen);
    case kTagYResolution:
        return ReadRational(ctx, e->value, &ctx->yResNum, &ctx->yResDen);
    case kTagResolutionUnit:
        if (e->value == 3) {
            ResolutionPerInch(&ctx->xResNum, &ctx->xResDen);
            ResolutionPerInch(&ctx->yResNum, &ctx->yResDen);
        }
        return TIF_OK;
    default:
        return TIF_OK;
    }
}

static uint16_t ActOnEntry(ImportContext *ctx, const DirectoryEntry *e, uint32_t index, PendingArrays *pending,
                           uint32_t *skipDirectory)
{
    const uint32_t v = e->value;
    const uint32_t subfile = SubfileRule(ctx, e->tag, v);
    if (subfile == kSubfilePage)
        return TIF_ERR_FORMAT;
    if (subfile == kSubfilePassOver)
        *skipDirectory = 1;
    switch (e->tag) {
    case kTagNewSubfileType:
    case kTagSubfileType:
        return TIF_OK;
    case kTagImageWidth:
        ctx->imageWidth = v;
        return TIF_OK;
    case kTagImageLength:
        ctx->imageLength = v;
        return TIF_OK;
    case kTagBitsPerSample:
        return ReadBitsPerSample(ctx, e);
    case kTagCompression:
        ctx->compression = v;
        return IsSupportedCompression(ctx, v) ? TIF_OK : TIF_ERR_COMPRESSION;
    case kTagPhotometric:
        ctx->photometric = v;
        return TIF_OK;
    case kTagFillOrder:
        ctx->reverseBits = v == 2 ? 1 : 0;
        return TIF_OK;
    case kTagStripOffsets: {
        ctx->stripCount = 0;
        uint16_t rc = DeferArray(ctx, e, index, pending, kStripOffsetsArray);
        if (rc == TIF_OK)
            ctx->stripCount = e->count;
        return rc;
    }
    case kTagOrientation:
        ctx->orientation = v;
        return v == 1 ? TIF_OK : TIF_ERR_FORMAT;
    case kTagSamplesPerPixel:
        ctx->samplesPerPixel = v;
        // Grey or RGB with one extra sample, for the extended reading.
        return v == 1 || v == 3 || (ctx->extended && (v == 2 || v == 4)) ? TIF_OK : TIF_ERR_DEPTH;
    case kTagRowsPerStrip:
        ctx->rowsPerStrip = v;
        return TIF_OK;
    case kTagStripByteCounts:
        // Too few counts for the strips seen so far: the entry is passed over.
        // A stored array keeps its own count, which readers must respect.
        if (e->count < ctx->stripCount)
            return TIF_OK;
        return DeferArray(ctx, e, index, pending, kStripByteCountsArray);
    case kTagXResolution:
    case kTagYResolution:
    case kTagResolutionUnit:
        return ActOnResolutionEntry(ctx, e);
    case kTagPlanarConfiguration:
        ctx->planar = v;
        return v == 1 || (ctx->extended && v == 2) ? TIF_OK : TIF_ERR_FORMAT;
    case kTagXPosition:
        return ReadRational(ctx, v, &ctx->xPosNum, &ctx->xPosDen);
    case kTagYPosition:
        return ReadRational(ctx, v, &ctx->yPosNum, &ctx->yPosDen);
    case kTagGrayResponseUnit:
        ctx->grayResponseUnit = v;
        return TIF_OK;
    case kTagGrayResponseCurve:
        return DeferArray(ctx, e, index, pending, kGrayResponseCurveArray);
    case kTagT4Options:
        if (v >= 8) // TIFF 6.0 defines bits 0 to 2 only
            return TIF_ERR_FORMAT;
        ctx->faxOptions = v;
        return TIF_OK;
    case kTagT6Options:
        if (v >= 4) // TIFF 6.0 defines bits 0 and 1 only
            return TIF_ERR_FORMAT;
        ctx->faxOptions = v;
        return TIF_OK;
    case kTagTransferFunction:
        return DeferArray(ctx, e, index, pending, kTransferFunctionArray);
    case kTagPredictor:
        ctx->predictor = v;
        return v == 1 || v == 2 ? TIF_OK : TIF_ERR_COMPRESSION;
    case kTagColorMap:
        return DeferArray(ctx, e, index, pending, kColorMapArray);
    // Tiles, for the extended reading: their offsets and counts are the
    // image's pieces as strips are, read under the same rules.
    case kTagTileWidth:
        if (ctx->extended)
            ctx->tileWidth = v;
        return TIF_OK;
    case kTagTileLength:
        if (ctx->extended)
            ctx->tileLength = v;
        return TIF_OK;
    case kTagTileOffsets: {
        if (!ctx->extended)
            return TIF_OK;
        ctx->stripCount = 0;
        uint16_t rc = DeferArray(ctx, e, index, pending, kStripOffsetsArray);
        if (rc == TIF_OK)
            ctx->stripCount = e->count;
        return rc;
    }
    case kTagTileByteCounts:
        if (!ctx->extended || e->count < ctx->stripCount)
            return TIF_OK;
        return DeferArray(ctx, e, index, pending, kStripByteCountsArray);
    case kTagExtraSamples:
        // The kind of the one extra sample the extended reading draws; a list
        // of several (values at an offset) counts as unspecified.
        if (ctx->extended && e->type == kTypeShort && e->count >= 1 && e->count <= 2)
            ctx->extraSampleKind = v;
        return TIF_OK;
    case kTagJpegTables:
        // Read by the JPEG decoder, when it runs; a host that asks for nothing never has it.
        if (ctx->extended) {
            ctx->jpegTablesOffset = v;
            ctx->jpegTablesCount = e->count;
        }
        return TIF_OK;
    default:
        return TIF_OK;
    }
}

uint16_t ReadDirectoryEntries(ImportContext *ctx, uint16_t entryCount, uint32_t *skipDirectory)
{
    PendingArrays pending;
    for (int i = 0; i < kArrayTags; i++)
        pending.present[i] = false;
    for (uint32_t i = 0; i < entryCount; i++) {
        uint8_t raw[kEntryBytes];
        if (!ReadExact(ctx, raw, kEntryBytes)) {
            ctx->note.stop = kTiffStopEntryCut;
            ctx->note.entry = i;
            return TIF_ERR_FORMAT;
        }
        AddToTally(kTallyDirectoryEntries, 1);
        DirectoryEntry e = NormaliseEntry(ctx, raw);
        uint16_t rc = ActOnEntry(ctx, &e, i, &pending, skipDirectory);
        if (rc != TIF_OK) {
            NoteEntry(ctx, kTiffStopEntry, &e, i);
            return rc;
        }
    }
    // A directory that is passed over is released unused: its arrays, checked
    // above, need not be read, so a long chain of them costs no array reads.
    if (*skipDirectory)
        return TIF_OK;
    return ReadPendingArrays(ctx, &pending);
}

uint32_t ReadDirectoryRole(ImportContext *ctx, uint16_t entryCount, bool *whole)
{
    uint32_t role = kSubfileNone;
    *whole = false;
    for (uint32_t i = 0; i < entryCount; i++) {
        uint8_t raw[kEntryBytes];
        if (!ReadExact(ctx, raw, kEntryBytes))
            return role;
        const DirectoryEntry e = NormaliseEntry(ctx, raw);
        const uint32_t rule = SubfileRule(ctx, e.tag, e.value);
        // The first page refusal ends the directory as the walk's would.
        if (role != kSubfilePage && rule != kSubfileNone)
            role = rule;
    }
    *whole = true;
    return role;
}
