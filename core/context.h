// ImportContext: the one record that carries everything of one import attempt.
// Every stage takes it by pointer and returns a result code; nothing of an
// import lives outside it, not even a stage's buffers while it runs, so that
// a fault can leave nothing unreachable. Allocated zero-filled from
// filterHeap per attempt.
#pragma once

#include <stdint.h>

#include "core/reading_note.h"
#include "platform/win32.h"

// Values of ImportContext::options.
enum : uint32_t {
    kOptionScale = 1,  // scale the image to the reference device
    kOptionWindow = 2, // give the metafile a window origin and extent
};

// WMF records hold coordinates and sizes as signed 16-bit numbers: the largest
// extent, either way, of an import's metafile.
enum : uint32_t { kMaxMetafileExtent = 32767 };

struct ImportContext {
    HANDLE hFile;       // INVALID_HANDLE_VALUE until opened
    uint32_t bigEndian; // 1 for "MM", 0 for "II"

    uint32_t xResNum, xResDen;
    uint32_t yResNum, yResDen;
    uint32_t xPosNum, xPosDen;
    uint32_t yPosNum, yPosDen;

    // Arrays read from the file, owned by the context, each from filterHeap.
    // The *Count beside an array is its number of values, so that no reader
    // goes beyond it.
    uint32_t *stripOffsets;
    uint32_t *stripByteCounts; // null when absent or shorter than stripOffsets
    uint32_t stripByteCountsCount;
    uint32_t *grayResponseCurve;
    uint32_t grayResponseCurveCount;
    uint32_t *colorMap; // all reds, then all greens, then all blues
    uint32_t colorMapCount;
    uint32_t *transferFunction; // read and held, not interpreted
    uint32_t transferFunctionCount;

    uint32_t imageWidth;
    uint32_t imageLength;
    uint32_t rowBytes;   // (bitsPerPixel * imageWidth + 7) / 8: a row as the file stores it
    uint32_t stripCount; // values of StripOffsets
    uint32_t rowsPerStrip;
    uint32_t photometric;
    uint32_t orientation;
    uint32_t compression;
    uint32_t faxOptions;
    uint32_t predictor;
    uint32_t grayResponseUnit;
    uint32_t bitsPerPixel; // of the file: 1, 4, 8 or 24 once the directory is accepted (more when extended)
    uint32_t samplesPerPixel;
    uint32_t bitsPerSample;
    uint32_t reverseBits; // 1 when FillOrder is 2
    uint32_t extraSampleKind; // ExtraSamples' first value (0 unspecified, 1 associated, 2 unassociated alpha)

    // The bitmap the bands are drawn as: the file's own rows (sampleForm
    // kSamplesAsStored, the baseline), or rows the converter of
    // output/sample_convert.h makes from the file's samples (extended only).
    uint32_t sampleForm;
    uint32_t alphaKind;        // 1 associated, 2 unassociated alpha composited over white; 0 none
    uint32_t wideDifferencing; // 1: the converter undoes Predictor 2 on 16-bit samples
    uint32_t dibBitsPerPixel;  // 1, 4, 8 or 24
    uint32_t dibRowBytes;      // (dibBitsPerPixel * imageWidth + 7) / 8

    // Tiles and planes (extended only). TileOffsets and TileByteCounts fill
    // stripOffsets and stripByteCounts, as the pieces of the image they are.
    uint32_t tileWidth, tileLength; // 0 for strips
    uint32_t planar;                // PlanarConfiguration: 1 chunky, 2 a plane per sample
    uint32_t pieceGrid;             // 1: tiles, or strips of planes, drawn by decode/pieces.h

    // JPEG (extended reading): where the JPEGTables bytes lie; count 0 when absent.
    uint32_t jpegTablesOffset;
    uint32_t jpegTablesCount;

    // The band being drawn: bandRows rows of a stride each, bottom-up.
    uint8_t *bandBits;
    BITMAPINFO *bitmapInfo; // header and colour table, from filterHeap
    HDC hdcRef;
    HDC hdcMeta;
    HPALETTE hPalette;
    uint32_t bandTop;
    uint32_t bandRows;
    uint32_t bandBytes;

    uint32_t options; // kOptionScale | kOptionWindow
    // The host asked for the extended reading (QUILL_TIF_FLAG_EXTENDED): 1,
    // with the image of the file it wants, 0 for the first; both 0 otherwise.
    uint32_t extended;
    uint32_t page;
    uint32_t xDpi, yDpi;

    // Scaling state, set only when kOptionScale is in force.
    uint32_t devDpiX, devDpiY;
    uint32_t zoomNum, zoomDen;
    uint32_t scaledWidth;
    uint32_t scaledRowBytes;
    int32_t scaledBottom;
    uint32_t devBitsPerPixel; // 1, 4, 8 or 24

    // What the running stage has made, held here from its creation to its
    // release, so that the attempt's clean-up (ReleaseStageResources) frees
    // whatever a caught fault leaves. A stage releases each before it returns,
    // on every path, and sets it back to null. Heap blocks are from filterHeap.
    uint32_t *entryArray;          // directory: the array of an entry being read
    LOGPALETTE *paletteRecord;     // colour table: the record CreatePalette takes
    uint8_t *readBuffer;           // uncompressed strips: the read-ahead
    uint8_t *workBuffer;           // run-length strips: read window and band slots
    uint8_t *codeBlock;            // LZW: a strip's bytes and its codes
    uint8_t *expandedStrip;        // LZW: the strip's expansion
    struct LzwSpan *stringTable;   // LZW
    uint8_t *bandBuffer;           // uncompressed, LZW and Deflate strips: the band
    // Deflate and JPEG: the library's decoder, and how to release it (the
    // library's own call), so that this floor needs none of their headers.
    void *codec;
    void (*releaseCodec)(void *codec);
    HDC hdcBand;                   // scaled band: the memory device context
    HBITMAP hBandBitmap;           // scaled band: its bitmap

    // What ended the reading of the structure, or where it reached (tiff/).
    TiffReadingNote note;
};

// Values of ImportContext::sampleForm.
enum : uint32_t {
    kSamplesAsStored = 0, // the file's rows are the bitmap's
    kSamplesTwoBit = 1,   // 2-bit indices drawn as 4-bit ones
    kSamplesGrey = 2,     // grey of 8 or 16 bits, with or without alpha, as 8-bit luminance
    kSamplesRgb = 3,      // RGB of 8 or 16 bits, with or without alpha, as 24-bit BGR
};

// The bytes a band row holds while the decoders fill it: the file's row, or
// the bitmap's when that is longer (the converter writes it in place).
static inline uint32_t BandRowBytes(const ImportContext *ctx)
{
    return ctx->dibRowBytes > ctx->rowBytes ? ctx->dibRowBytes : ctx->rowBytes;
}

// Frees the stage's heap blocks above that are present, and releases the codec,
// and sets them to null.
void FreeStageBuffers(ImportContext *ctx);
// Deletes the scaled band's memory device context, then its bitmap (no longer
// selected anywhere), each when present, and sets them to null.
void DeleteBandObjects(ImportContext *ctx);
// Both: what the attempt's clean-up runs before it releases anything else,
// since the band's device context may hold the image's palette.
void ReleaseStageResources(ImportContext *ctx);
