// DescribeFile: the file opened as the filter opens it and walked by tiff/'s
// own SelectImageDirectory code, whose note says what ended the walk; then the
// facts of the directory it reached and the directories of the chain, read
// through tiff/'s normalisation, resolution rules, subfile rule and chain caps.
// The host's own reading is the first bytes (what a non-TIFF looks like) and
// the values it shows; the work is bounded as the walk's is.
#include "host/convert/file_description.h"

#include <algorithm>

#include "core/result_codes.h"
#include "host/import/filter_loader.h"
#include "host/system/file_system.h"
#include "tiff/directory.h"
#include "tiff/entries.h"
#include "tiff/file_io.h"

namespace {

enum : uint32_t { kHeaderBytes = 8 };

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

// Up to 16 values of an entry, to show; empty when the file does not hold them.
std::vector<uint32_t> EntryValues(ImportContext *ctx, const DirectoryEntry &e)
{
    if (e.count == 1)
        return {e.value};
    if (e.count == 2 && e.type == kTypeShort)
        return {e.value, e.secondValue};
    if (e.type != kTypeShort && e.type != kTypeLong)
        return {};
    const uint32_t size = e.type == kTypeShort ? 2 : 4, n = std::min<uint32_t>(e.count, 16);
    uint8_t bytes[64];
    if (!SeekTo(ctx, e.value) || !ReadExact(ctx, bytes, n * size))
        return {};
    std::vector<uint32_t> values;
    for (uint32_t i = 0; i < n; ++i)
        values.push_back(size == 2 ? FileWord16(ctx, bytes + 2 * i) : FileWord32(ctx, bytes + 4 * i));
    return values;
}

// The entry at index of the directory the note names; false when the file
// does not hold it.
bool ReadEntryAt(ImportContext *ctx, const TiffReadingNote &note, uint32_t index, DirectoryEntry *entry)
{
    const uint64_t at = (uint64_t)note.offset + 2 + (uint64_t)kEntryBytes * index;
    uint8_t raw[kEntryBytes];
    if (at > kLastReachableOffset || !SeekTo(ctx, (uint32_t)at) || !ReadExact(ctx, raw, kEntryBytes))
        return false;
    *entry = NormaliseEntry(ctx, raw);
    return true;
}

// What the directory the note names says, every entry the file holds taken in
// file order; its resolution as the walk takes it (tiff/'s defaults, entries
// and arithmetic).
ImageFacts ReadFacts(ImportContext *ctx, const TiffReadingNote &note)
{
    ImageFacts f;
    ApplyDirectoryDefaults(ctx);
    // The samples the entries name last: SamplesPerPixel, or three BitsPerSample values.
    uint32_t samplesNamed = 1;
    DirectoryEntry e;
    for (uint32_t i = 0; i < note.entryCount && ReadEntryAt(ctx, note, i, &e); ++i) {
        const uint16_t resolution = ActOnResolutionEntry(ctx, &e);
        const uint32_t v = e.value;
        switch (e.tag) {
        case 254: f.newSubfileType = v; break;
        case 255: f.subfileType = v; break;
        case 256: f.width = v; break;
        case 257: f.height = v; break;
        case 258:
            f.bitsPerSample = EntryValues(ctx, e);
            if (e.count == 3)
                samplesNamed = 3;
            break;
        case 259: f.compression = v; break;
        case 262:
            f.hasPhotometric = true;
            f.photometric = v;
            break;
        case 273: f.strips = e.count; break;
        case 274: f.orientation = v; break;
        case 277: f.samplesPerPixel = samplesNamed = v; break;
        case 278: f.rowsPerStrip = v; break;
        case 282:
        case 283:
            if (resolution == TIF_OK)
                f.hasResolution = true;
            break;
        case 284: f.planar = v; break;
        case 296: f.resolutionUnit = v; break;
        case 317: f.predictor = v; break;
        case 322:
            f.tiled = true;
            f.tileWidth = v;
            break;
        case 323:
            f.tiled = true;
            f.tileLength = v;
            break;
        case 324: // TileOffsets
        case 325: // TileByteCounts
            f.tiled = true;
            break;
        default: break;
        }
    }
    f.dpiKnown = DirectoryDpi(ctx, &f.xDpi, &f.yDpi);
    if (!f.dpiKnown)
        f.xDpi = f.yDpi = 0;
    if (f.samplesPerPixel == 1 && samplesNamed == 3)
        f.samplesPerPixel = 3;
    return f;
}

// Whether the walk ended in (or chose) a directory whose entries it read.
bool StoppedInDirectory(uint32_t stop)
{
    switch (stop) {
    case kTiffStopNone:
    case kTiffStopEntryCut:
    case kTiffStopEntry:
    case kTiffStopArrayRead:
    case kTiffStopNoStrips:
    case kTiffStopZero:
    case kTiffStopDepth:
    case kTiffStopRowBytes:
    case kTiffStopFaxUncompressed:
    case kTiffStopPieces:
        return true;
    default:
        return false;
    }
}

// The directories of the chain and, of them, the images (every directory not
// passed over), along the chain as tiff/'s rules follow it; with pageFacts,
// what each image's directory says, read once the chain is counted.
void CountChain(ImportContext *ctx, bool pageFacts, FileDescription *out)
{
    DirectoryChain chain;
    std::vector<TiffReadingNote> places; // where each image's directory is
    uint16_t rc = EnterFirstDirectory(ctx, &chain);
    while (rc == TIF_OK) {
        bool whole = false;
        const uint32_t role = ReadDirectoryRole(ctx, chain.entryCount, &whole);
        ++out->directories;
        if (role != kSubfilePassOver) {
            ++out->images;
            TiffReadingNote place = {};
            place.directory = chain.index;
            place.offset = chain.offset;
            place.entryCount = chain.entryCount;
            places.push_back(place);
        }
        bool end = false;
        if (!whole)
            break;
        rc = EnterNextDirectory(ctx, &chain, &end);
        if (end)
            break;
    }
    for (const TiffReadingNote &place : places) {
        PageFacts page;
        page.directory = place.directory;
        if (pageFacts)
            page.image = ReadFacts(ctx, place);
        out->pages.push_back(page);
    }
    out->chainCapped = ctx->note.stop == kTiffStopChainCap;
}

// tiff/'s walk and what follows from it, on the file open in ctx.
void Walk(ImportContext *ctx, bool pageFacts, FileDescription *out)
{
    {
        DirectoryChain chain;
        out->code = WalkToImageDirectory(ctx, &chain);
    }
    out->note = ctx->note;
    const uint32_t grayUnit = ctx->grayResponseUnit;
    const uint32_t grayCurve = ctx->grayResponseCurve ? ctx->grayResponseCurveCount : 0;
    uint8_t start[2] = {0, 0};
    out->oldStyleLzw = out->code == TIF_OK && ctx->compression == 5 && ctx->stripOffsets && ctx->stripCount > 0 &&
                       ctx->stripOffsets[0] <= kLastReachableOffset && SeekTo(ctx, ctx->stripOffsets[0]) &&
                       ReadExact(ctx, start, 2) && start[0] == 0 && (start[1] & 1) != 0;
    ReleaseDirectoryArrays(ctx);
    out->bigEndian = ctx->bigEndian != 0;
    std::vector<uint32_t> refusedValues;
    if (StoppedInDirectory(out->note.stop)) {
        out->haveFacts = true;
        out->directory = out->note.directory;
        out->image = ReadFacts(ctx, out->note);
        out->image.grayResponseUnit = grayUnit;
        out->image.grayResponseCurveCount = grayCurve;
        DirectoryEntry refused;
        if (out->note.stop == kTiffStopEntry && ReadEntryAt(ctx, out->note, out->note.entry, &refused))
            refusedValues = EntryValues(ctx, refused);
    }
    CountChain(ctx, pageFacts, out);
    if (out->code != TIF_OK)
        out->cause = StructureCause(*out, refusedValues);
}

} // namespace

FileDescription DescribeFile(const std::string &path, const ImportOptions &options, bool pageFacts)
{
    FileDescription out;
    ReadOnlyFile file;
    if (!OpenReadOnlyFile(path, &file, &out.openError)) {
        out.code = TIF_ERR_PARAM;
        out.cause = out.openError;
        return out;
    }
    out.fileBytes = file.size;
    uint8_t header[kHeaderBytes];
    const size_t got = ReadFileAt(file, 0, header, sizeof header);
    CloseReadOnlyFile(&file);
    uint32_t bigEndian = 0;
    out.tiffMark = got >= 2 && ByteOrderMark(header, &bigEndian);
    out.lookalike = Lookalike(header, got);

    // Opened as the filter opens it, by the name the filter is given.
    std::string filterPath, error;
    ImportContext ctx = {};
    ctx.hFile = INVALID_HANDLE_VALUE;
    // As ImportGR takes them from the options block, which a host may not pass.
    ctx.extended = options.useInfo && options.extended ? 1 : 0;
    ctx.page = ctx.extended ? options.page : 0;
    out.page = ctx.page;
    if (PrepareTiffReading(&error) && FilterPathOf(path, &filterPath, &error))
        ctx.hFile = CreateFileA(filterPath.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (ctx.hFile == INVALID_HANDLE_VALUE) {
        out.code = TIF_ERR_PARAM;
        out.cause = error;
        return out;
    }
    Walk(&ctx, pageFacts, &out);
    // Read strictly and refused where the extended reading's walk takes the
    // file: that is the way to read it, not a rewrite by another tool.
    if (!ctx.extended && !out.cause.empty() &&
        (out.code == TIF_ERR_FORMAT || out.code == TIF_ERR_COMPRESSION || out.code == TIF_ERR_DEPTH)) {
        ImportContext wide = {};
        wide.hFile = ctx.hFile;
        wide.extended = 1;
        if (SelectImageDirectory(&wide) == TIF_OK)
            out.cause = out.cause.substr(0, out.cause.find("; ")) + "; without --strict it is read";
        ReleaseDirectoryArrays(&wide);
    }
    if (got >= kHeaderBytes && out.tiffMark)
        out.version = FileWord16(&ctx, header + 2);
    CloseHandle(ctx.hFile);
    return out;
}
