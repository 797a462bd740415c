// The TIFF header, the walk along the chain of image directories to the first
// one that is not passed over (with the extended reading, to the image the host
// names), and the checks and derived values of that image.
// The walk visits each directory at most once and at most kMaxDirectories of
// them, and parses no more entries in all than the file has bytes for.
#include "tiff/directory.h"

#include "core/heap.h"
#include "core/result_codes.h"
#include "tiff/entries.h"
#include "tiff/file_io.h"

enum : uint16_t { kTiffVersion = 42 };
enum : uint32_t { kHeaderBytes = 8 };

void ReleaseDirectoryArrays(ImportContext *ctx)
{
    uint32_t **arrays[] = {&ctx->stripByteCounts, &ctx->stripOffsets, &ctx->grayResponseCurve, &ctx->colorMap,
                           &ctx->transferFunction};
    for (uint32_t **array : arrays) {
        if (*array)
            HeapFree(filterHeap, 0, *array);
        *array = nullptr;
    }
    ctx->stripByteCountsCount = 0;
    ctx->stripCount = 0;
    ctx->grayResponseCurveCount = 0;
    ctx->colorMapCount = 0;
    ctx->transferFunctionCount = 0;
}

// The image fields before a directory is decoded: what an image lacking the
// tag is taken to have. hFile, bigEndian and the band, output and scaling
// fields are not touched.
static void ApplyDirectoryDefaults(ImportContext *ctx)
{
    ctx->xResNum = 300;
    ctx->xResDen = 1;
    ctx->yResNum = 300;
    ctx->yResDen = 1;
    ctx->xPosNum = 0;
    ctx->xPosDen = 1;
    ctx->yPosNum = 0;
    ctx->yPosDen = 1;
    ctx->stripOffsets = nullptr;
    ctx->stripByteCounts = nullptr;
    ctx->stripByteCountsCount = 0;
    ctx->grayResponseCurve = nullptr;
    ctx->grayResponseCurveCount = 0;
    ctx->colorMap = nullptr;
    ctx->colorMapCount = 0;
    ctx->transferFunction = nullptr;
    ctx->transferFunctionCount = 0;
    ctx->imageWidth = 0;
    ctx->imageLength = 0;
    ctx->rowBytes = 0;
    ctx->stripCount = 0;
    ctx->rowsPerStrip = 0;
    ctx->photometric = 0;
    ctx->orientation = 1;
    ctx->compression = 1;
    ctx->faxOptions = 0;
    ctx->predictor = 1;
    ctx->grayResponseUnit = 2;
    ctx->bitsPerPixel = 1;
    ctx->samplesPerPixel = 1;
    ctx->bitsPerSample = 1;
    ctx->reverseBits = 0;
}

// Seeks to a directory and reads its entry count; 0 with the code on failure.
static uint16_t ReadEntryCountAt(ImportContext *ctx, uint32_t offset, uint16_t *rc)
{
    uint8_t bytes[2];
    if (!SeekTo(ctx, offset) || !ReadExact(ctx, bytes, sizeof bytes)) {
        *rc = TIF_ERR_FORMAT;
        return 0;
    }
    uint16_t count = FileWord16(ctx, bytes);
    *rc = count ? TIF_OK : TIF_ERR_FORMAT;
    return count;
}

// ReadTiffHeader, also giving the offset of the first directory.
static uint16_t ReadHeader(ImportContext *ctx, uint16_t *rc, uint32_t *firstOffset)
{
    ctx->bigEndian = 0;
    uint8_t header[kHeaderBytes];
    if (!SeekTo(ctx, 0) || !ReadExact(ctx, header, kHeaderBytes)) {
        *rc = TIF_ERR_FORMAT;
        return 0;
    }
    if (header[0] == 'M' && header[1] == 'M') {
        ctx->bigEndian = 1;
    } else if (header[0] != 'I' || header[1] != 'I') {
        *rc = TIF_ERR_NOT_TIFF;
        return 0;
    }
    if (FileWord16(ctx, header + 2) != kTiffVersion) {
        *rc = TIF_ERR_VERSION;
        return 0;
    }
    uint32_t offset = FileWord32(ctx, header + 4);
    if (offset < kHeaderBytes) {
        *rc = TIF_ERR_FORMAT;
        return 0;
    }
    *firstOffset = offset;
    return ReadEntryCountAt(ctx, offset, rc);
}

// The next-directory offset at the current position; false when it cannot be
// read in full.
static bool ReadNextOffset(ImportContext *ctx, uint32_t *offset)
{
    uint8_t bytes[4];
    if (!ReadExact(ctx, bytes, sizeof bytes))
        return false;
    *offset = FileWord32(ctx, bytes);
    return true;
}

uint16_t ReadTiffHeader(ImportContext *ctx, uint16_t *rc)
{
    uint32_t firstOffset;
    return ReadHeader(ctx, rc, &firstOffset);
}

uint16_t ReadNextDirectory(ImportContext *ctx, uint16_t *rc)
{
    uint32_t offset;
    if (!ReadNextOffset(ctx, &offset)) {
        *rc = TIF_ERR_FORMAT;
        return 0;
    }
    *rc = TIF_OK;
    if (offset == 0)
        return 0;
    // Unlike the first directory's, a later offset has no lower bound.
    return ReadEntryCountAt(ctx, offset, rc);
}

// Offsets of the directories walked so far, so that a chain leading back to one
// of them ends instead of looping.
struct VisitedDirectories {
    uint32_t count;
    uint32_t offsets[kMaxDirectories];
};

static bool RecordVisit(VisitedDirectories *visited, uint32_t offset)
{
    for (uint32_t i = 0; i < visited->count; i++) {
        if (visited->offsets[i] == offset)
            return false;
    }
    if (visited->count == kMaxDirectories)
        return false;
    visited->offsets[visited->count++] = offset;
    return true;
}

// The entries a walk has parsed in all, against the file's size. Directories
// that overlap one another escape the record of offsets visited, yet a sound
// file holds each of its entries once, so the entries of a sound walk fit in
// the file's bytes, and indeed below the furthest end of entries walked (end):
// the file's size is asked for only when they do not.
struct EntryAllowance {
    uint64_t parsed;
    uint64_t end;
};

// Counts the entries of the directory at offset, which the walk is about to
// parse; false when the walk's entries would then fill more than the file
// holds. The file stays positioned at the directory's first entry.
static bool TakeEntries(ImportContext *ctx, EntryAllowance *allowance, uint32_t offset, uint16_t count)
{
    allowance->parsed += count;
    const uint64_t end = (uint64_t)offset + 2 + (uint64_t)kEntryBytes * count;
    if (end > allowance->end)
        allowance->end = end;
    const uint64_t bytes = allowance->parsed * kEntryBytes;
    if (bytes <= allowance->end)
        return true;
    if (bytes > UINT32_MAX)
        return false;
    bool held = FileHolds(ctx, 0, (uint32_t)bytes);
    // offset was reached, so offset + 2 fits 32 bits.
    return SeekTo(ctx, offset + 2) && held;
}

// The checks and derived values of the chosen directory.
static uint16_t FinishImageDirectory(ImportContext *ctx)
{
    if (ctx->stripCount == 0 || !ctx->stripOffsets || ctx->imageLength == 0 || ctx->imageWidth == 0 ||
        ctx->xResDen == 0 || ctx->yResDen == 0 || ctx->xPosDen == 0 || ctx->yPosDen == 0)
        return TIF_ERR_FORMAT;

    // 2^32 - 1 is the TIFF 6.0 default: the whole image in one strip.
    if (ctx->rowsPerStrip == 0 || ctx->rowsPerStrip == 0xFFFFFFFFu || ctx->stripCount == 1)
        ctx->rowsPerStrip = ctx->imageLength;

    // In 64 bits: three samples of a huge BitsPerSample must not wrap to a depth
    // that looks supported.
    uint64_t bitsPerPixel = (uint64_t)ctx->samplesPerPixel * ctx->bitsPerSample;
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24)
        return TIF_ERR_DEPTH;
    ctx->bitsPerPixel = (uint32_t)bitsPerPixel;

    uint64_t rowBits = bitsPerPixel * ctx->imageWidth + 7;
    if (rowBits > UINT32_MAX)
        return TIF_ERR_FORMAT;
    ctx->rowBytes = (uint32_t)(rowBits / 8);

    ctx->xDpi = ctx->xResNum / ctx->xResDen;
    ctx->yDpi = ctx->yResNum / ctx->yResDen;
    return TIF_OK;
}

uint16_t SelectImageDirectory(ImportContext *ctx)
{
    uint16_t rc;
    uint32_t offset;
    uint16_t entryCount = ReadHeader(ctx, &rc, &offset);
    if (entryCount == 0)
        return rc;
    VisitedDirectories visited;
    visited.count = 0;
    RecordVisit(&visited, offset);
    EntryAllowance allowance = {0, 0};
    // Images of the chain to pass over before the one imported: the host's page
    // (0 without the extended reading). Reduced-resolution images and masks do
    // not count.
    uint32_t imagesBefore = ctx->page;

    for (;;) {
        // Beyond the file's bytes the walk ends, as a chain too long does.
        if (!TakeEntries(ctx, &allowance, offset, entryCount))
            return TIF_ERR_FORMAT;
        ApplyDirectoryDefaults(ctx);
        uint32_t skipDirectory = 0;
        rc = ReadDirectoryEntries(ctx, entryCount, &skipDirectory);
        if (rc != TIF_OK)
            return rc;
        if (!skipDirectory) {
            if (imagesBefore == 0)
                break;
            imagesBefore--;
        }

        ReleaseDirectoryArrays(ctx);
        if (!ReadNextOffset(ctx, &offset))
            return TIF_ERR_FORMAT;
        // The chain ended with every directory passed over (or before the page
        // the host named): no image to import.
        if (offset == 0)
            return TIF_ERR_FORMAT;
        if (!RecordVisit(&visited, offset))
            return TIF_ERR_FORMAT;
        entryCount = ReadEntryCountAt(ctx, offset, &rc);
        if (entryCount == 0)
            return rc;
    }
    return FinishImageDirectory(ctx);
}
