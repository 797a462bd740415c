// The BITMAPINFO (header and colour table) with which every band is drawn, and
// the logical palette for palette reference devices.
#pragma once

#include <stdint.h>

#include "core/context.h"

uint16_t BuildColorTable(ImportContext *ctx);

// Number of colour entries of an image of this depth: 2, 16, 256, or 0 for 24 bits.
uint32_t ColorTableEntries(uint32_t bitsPerPixel);
