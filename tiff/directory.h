// The TIFF header, the chain of image directories and the choice of the image:
// per-directory defaults, validation of the chosen directory and its derived
// values (rowBytes, bitsPerPixel, xDpi, yDpi, the final rowsPerStrip). Every
// refusal leaves what ended the walk in ctx->note.
#pragma once

#include <stdint.h>

#include "core/context.h"

// Most directories a chain may have before it counts as malformed.
enum : uint32_t { kMaxDirectories = 1024 };

// True for "II" (*bigEndian 0) and "MM" (1), the marks a TIFF file begins with.
bool ByteOrderMark(const uint8_t mark[2], uint32_t *bigEndian);
uint16_t ReadTiffHeader(ImportContext *ctx, uint16_t *rc);
uint16_t ReadNextDirectory(ImportContext *ctx, uint16_t *rc);
uint16_t SelectImageDirectory(ImportContext *ctx);

// A walk along the chain: the directory entered, the offsets walked (a link
// back to one of them, or one directory more than kMaxDirectories, ends it)
// and the entries parsed in all against the file's bytes. On the caller's
// stack; it holds nothing that needs releasing.
struct DirectoryChain {
    uint32_t index;      // of the directory entered, 1 = the first
    uint32_t offset;     // where it starts
    uint16_t entryCount; // its entries, not 0
    uint32_t visited;
    uint32_t offsets[kMaxDirectories];
    uint64_t entriesParsed, entriesEnd;
};

// Reads the header and enters the first directory; on TIF_OK the file stands
// at its first entry.
uint16_t EnterFirstDirectory(ImportContext *ctx, DirectoryChain *chain);
// Follows the link at the current position (just after a directory's entries)
// into the next directory, under the chain's rules; at a link of 0, TIF_OK with
// *end set. On TIF_OK otherwise the file stands at the new directory's first entry.
uint16_t EnterNextDirectory(ImportContext *ctx, DirectoryChain *chain, bool *end);
// SelectImageDirectory on a chain the caller holds, which afterwards says where
// the walk stopped; a reader may go on along it from the chosen directory.
uint16_t WalkToImageDirectory(ImportContext *ctx, DirectoryChain *chain);

// The image fields before a directory is decoded: what an image lacking the
// tag is taken to have. hFile, bigEndian and the band, output and scaling
// fields are not touched.
void ApplyDirectoryDefaults(ImportContext *ctx);
// Pixels per inch of the resolution the context holds, truncated; false when
// a denominator is 0.
bool DirectoryDpi(const ImportContext *ctx, uint32_t *xDpi, uint32_t *yDpi);

// Frees the five arrays the context holds (if any) and sets them to null.
void ReleaseDirectoryArrays(ImportContext *ctx);
