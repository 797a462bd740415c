// The TIFF header, the chain of image directories and the choice of the image:
// per-directory defaults, validation of the chosen directory and its derived
// values (rowBytes, bitsPerPixel, xDpi, yDpi, the final rowsPerStrip).
#pragma once

#include <stdint.h>

#include "core/context.h"

// Most directories a chain may have before it counts as malformed.
enum : uint32_t { kMaxDirectories = 1024 };

uint16_t ReadTiffHeader(ImportContext *ctx, uint16_t *rc);
uint16_t ReadNextDirectory(ImportContext *ctx, uint16_t *rc);
uint16_t SelectImageDirectory(ImportContext *ctx);

// Frees the five arrays the context holds (if any) and sets them to null.
void ReleaseDirectoryArrays(ImportContext *ctx);
