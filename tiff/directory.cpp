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
#include "tiff/sample_layout.h"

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

void ApplyDirectoryDefaults(ImportContext *ctx)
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
    ctx->extraSampleKind = 0;
    ctx->tileWidth = 0;
    ctx->tileLength = 0;
    ctx->planar = 1;
    ctx->jpegTablesOffset = 0;
    ctx->jpegTablesCount = 0;
}

// Seeks to a directory and reads its entry count; 0 with the code on failure.
static uint16_t ReadEntryCountAt(ImportContext *ctx, uint32_t offset, uint16_t *rc)
{
    uint8_t bytes[2];
    ctx->note.offset = offset;
    ctx->note.entryCount = 0;
    if (!SeekTo(ctx, offset) || !ReadExact(ctx, bytes, sizeof bytes)) {
        ctx->note.stop = kTiffStopDirectoryOffset;
        *rc = TIF_ERR_FORMAT;
        return 0;
    }
    uint16_t count = FileWord16(ctx, bytes);
    ctx->note.entryCount = count;
    if (count == 0)
        ctx->note.stop = kTiffStopNoEntries;
    *rc = count ? TIF_OK : TIF_ERR_FORMAT;
    return count;
}

bool ByteOrderMark(const uint8_t mark[2], uint32_t *bigEndian)
{
    if (mark[0] == 'M' && mark[1] == 'M')
        *bigEndian = 1;
    else if (mark[0] == 'I' && mark[1] == 'I')
        *bigEndian = 0;
    else
        return false;
    return true;
}

// ReadTiffHeader, also giving the offset of the first directory.
static uint16_t ReadHeader(ImportContext *ctx, uint16_t *rc, uint32_t *firstOffset)
{
    ctx->bigEndian = 0;
    uint8_t header[kHeaderBytes];
    if (!SeekTo(ctx, 0) || !ReadExact(ctx, header, kHeaderBytes)) {
        ctx->note.stop = kTiffStopHeader;
        *rc = TIF_ERR_FORMAT;
        return 0;
    }
    uint32_t bigEndian = 0;
    if (!ByteOrderMark(header, &bigEndian)) {
        ctx->note.stop = kTiffStopByteOrder;
        *rc = TIF_ERR_NOT_TIFF;
        return 0;
    }
    ctx->bigEndian = bigEndian;
    const uint16_t version = FileWord16(ctx, header + 2);
    if (version != kTiffVersion) {
        ctx->note.stop = kTiffStopVersion;
        ctx->note.value = version;
        *rc = TIF_ERR_VERSION;
        return 0;
    }
    uint32_t offset = FileWord32(ctx, header + 4);
    if (offset < kHeaderBytes) {
        ctx->note.stop = kTiffStopFirstOffset;
        ctx->note.value = offset;
        *rc = TIF_ERR_FORMAT;
        return 0;
    }
    *firstOffset = offset;
    ctx->note.directory = 1;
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

// Records a directory's offset as walked: kTiffStopNone, or kTiffStopLoop for
// an offset walked before, kTiffStopChainCap for one directory more than the cap.
static uint32_t RecordVisit(DirectoryChain *chain, uint32_t offset)
{
    for (uint32_t i = 0; i < chain->visited; i++) {
        if (chain->offsets[i] == offset)
            return kTiffStopLoop;
    }
    if (chain->visited == kMaxDirectories)
        return kTiffStopChainCap;
    chain->offsets[chain->visited++] = offset;
    return kTiffStopNone;
}

// Counts the entries of the directory at offset, which the walk is about to
// parse; false when the walk's entries would then fill more than the file
// holds. Directories that overlap one another escape the record of offsets
// visited, yet a sound file holds each of its entries once, so the entries of
// a sound walk fit in the file's bytes, and indeed below the furthest end of
// entries walked: the file's size is asked for only when they do not. The
// file stays positioned at the directory's first entry.
static bool TakeEntries(ImportContext *ctx, DirectoryChain *allowance, uint32_t offset, uint16_t count)
{
    allowance->entriesParsed += count;
    const uint64_t end = (uint64_t)offset + 2 + (uint64_t)kEntryBytes * count;
    if (end > allowance->entriesEnd)
        allowance->entriesEnd = end;
    const uint64_t bytes = allowance->entriesParsed * kEntryBytes;
    if (bytes <= allowance->entriesEnd)
        return true;
    if (bytes > UINT32_MAX)
        return false;
    bool held = FileHolds(ctx, 0, (uint32_t)bytes);
    // offset was reached, so offset + 2 fits 32 bits.
    return SeekTo(ctx, offset + 2) && held;
}

bool DirectoryDpi(const ImportContext *ctx, uint32_t *xDpi, uint32_t *yDpi)
{
    if (ctx->xResDen == 0 || ctx->yResDen == 0)
        return false;
    *xDpi = ctx->xResNum / ctx->xResDen;
    *yDpi = ctx->yResNum / ctx->yResDen;
    return true;
}

static uint16_t Refuse(ImportContext *ctx, uint32_t stop, uint16_t rc)
{
    ctx->note.stop = stop;
    return rc;
}

// The checks and derived values of the chosen directory.
static uint16_t FinishImageDirectory(ImportContext *ctx)
{
    TiffReadingNote *note = &ctx->note;
    if (ctx->stripCount == 0 || !ctx->stripOffsets)
        return Refuse(ctx, kTiffStopNoStrips, TIF_ERR_FORMAT);
    const uint32_t zeroTag = ctx->imageLength == 0 ? 257u
                             : ctx->imageWidth == 0 ? 256u
                             : ctx->xResDen == 0    ? 282u
                             : ctx->yResDen == 0    ? 283u
                             : ctx->xPosDen == 0    ? 286u
                             : ctx->yPosDen == 0    ? 287u
                                                    : 0u;
    if (zeroTag != 0) {
        note->tag = zeroTag;
        return Refuse(ctx, kTiffStopZero, TIF_ERR_FORMAT);
    }

    // Group 3 uncompressed mode (T4Options bit 1) is not decoded. Group 4's
    // T6Options bit 1 only allows it: a Group 4 strip that uses it is damaged
    // from there.
    if (ctx->compression == 3 && (ctx->faxOptions & 2)) {
        note->value = ctx->faxOptions;
        return Refuse(ctx, kTiffStopFaxUncompressed, TIF_ERR_COMPRESSION);
    }

    // 2^32 - 1 is the TIFF 6.0 default: the whole image in one strip.
    if (ctx->rowsPerStrip == 0 || ctx->rowsPerStrip == 0xFFFFFFFFu || ctx->stripCount == 1)
        ctx->rowsPerStrip = ctx->imageLength;

    // In 64 bits: three samples of a huge BitsPerSample must not wrap to a depth
    // that looks supported.
    uint64_t bitsPerPixel = (uint64_t)ctx->samplesPerPixel * ctx->bitsPerSample;
    ctx->sampleForm = kSamplesAsStored;
    ctx->alphaKind = 0;
    ctx->wideDifferencing = 0;
    ctx->dibBitsPerPixel = (uint32_t)bitsPerPixel;
    // Two or four samples (the extended reading's) are never the file's rows
    // as they stand, whatever depth they add up to.
    const bool twoOrFour = ctx->samplesPerPixel == 2 || ctx->samplesPerPixel == 4;
    if ((bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24) || twoOrFour) {
        // The extended reading's layouts (bitsPerPixel <= 64 when it accepts one).
        if (!ctx->extended || AcceptSampleLayout(ctx) != TIF_OK) {
            note->count = ctx->samplesPerPixel;
            note->value = ctx->bitsPerSample;
            return Refuse(ctx, kTiffStopDepth, TIF_ERR_DEPTH);
        }
    }
    ctx->bitsPerPixel = (uint32_t)bitsPerPixel;

    uint64_t rowBits = bitsPerPixel * ctx->imageWidth + 7;
    uint64_t dibRowBits = (uint64_t)ctx->dibBitsPerPixel * ctx->imageWidth + 7;
    if (rowBits > UINT32_MAX || dibRowBits > UINT32_MAX) {
        note->count = ctx->bitsPerPixel;
        note->value = ctx->imageWidth;
        return Refuse(ctx, kTiffStopRowBytes, TIF_ERR_FORMAT);
    }
    ctx->rowBytes = (uint32_t)(rowBits / 8);
    ctx->dibRowBytes = (uint32_t)(dibRowBits / 8);

    ctx->pieceGrid = 0;
    if (ctx->extended && AcceptPieceLayout(ctx) != TIF_OK)
        return Refuse(ctx, kTiffStopPieces, TIF_ERR_FORMAT);

    DirectoryDpi(ctx, &ctx->xDpi, &ctx->yDpi);
    return TIF_OK;
}

uint16_t EnterFirstDirectory(ImportContext *ctx, DirectoryChain *chain)
{
    chain->visited = 0;
    chain->entriesParsed = 0;
    chain->entriesEnd = 0;
    uint16_t rc;
    uint32_t offset = 0;
    chain->entryCount = ReadHeader(ctx, &rc, &offset);
    if (chain->entryCount == 0)
        return rc;
    chain->index = 1;
    chain->offset = offset;
    RecordVisit(chain, offset);
    // Beyond the file's bytes the walk ends, as a chain too long does.
    if (!TakeEntries(ctx, chain, offset, chain->entryCount))
        return Refuse(ctx, kTiffStopEntryAllowance, TIF_ERR_FORMAT);
    return TIF_OK;
}

uint16_t EnterNextDirectory(ImportContext *ctx, DirectoryChain *chain, bool *end)
{
    *end = false;
    uint32_t offset;
    if (!ReadNextOffset(ctx, &offset))
        return Refuse(ctx, kTiffStopLink, TIF_ERR_FORMAT);
    if (offset == 0) {
        *end = true;
        return TIF_OK;
    }
    const uint32_t visit = RecordVisit(chain, offset);
    if (visit != kTiffStopNone)
        return Refuse(ctx, visit, TIF_ERR_FORMAT);
    chain->index++;
    chain->offset = offset;
    ctx->note.directory = chain->index;
    uint16_t rc;
    chain->entryCount = ReadEntryCountAt(ctx, offset, &rc);
    if (chain->entryCount == 0)
        return rc;
    if (!TakeEntries(ctx, chain, offset, chain->entryCount))
        return Refuse(ctx, kTiffStopEntryAllowance, TIF_ERR_FORMAT);
    return TIF_OK;
}

uint16_t WalkToImageDirectory(ImportContext *ctx, DirectoryChain *chain)
{
    ctx->note = TiffReadingNote();
    // Images of the chain to pass over before the one imported: the host's page
    // (0 without the extended reading). Reduced-resolution images and masks do
    // not count.
    uint32_t imagesBefore = ctx->page;
    uint16_t rc = EnterFirstDirectory(ctx, chain);
    for (;;) {
        if (rc != TIF_OK)
            return rc;
        ApplyDirectoryDefaults(ctx);
        uint32_t skipDirectory = 0;
        rc = ReadDirectoryEntries(ctx, chain->entryCount, &skipDirectory);
        if (rc != TIF_OK)
            return rc;
        if (!skipDirectory) {
            if (imagesBefore == 0)
                break;
            imagesBefore--;
        }

        ReleaseDirectoryArrays(ctx);
        bool end = false;
        rc = EnterNextDirectory(ctx, chain, &end);
        // The chain ended with every directory passed over (or before the page
        // the host named): no image to import.
        if (rc == TIF_OK && end) {
            ctx->note.value = ctx->page - imagesBefore; // the images passed over
            return Refuse(ctx, kTiffStopNoImage, TIF_ERR_FORMAT);
        }
    }
    return FinishImageDirectory(ctx);
}

uint16_t SelectImageDirectory(ImportContext *ctx)
{
    DirectoryChain chain;
    return WalkToImageDirectory(ctx, &chain);
}
