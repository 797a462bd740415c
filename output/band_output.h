// Drawing one decoded band into the metafile, at image size or scaled to the
// reference device; and the bit reversal of FillOrder 2 data.
#pragma once

#include <stdint.h>

#include "core/context.h"

uint16_t OutputBand(ImportContext *ctx);
// Draws image rows [top, top + rows) all in the colour of the band's first
// pixel, one pixel stretched over them: rows that are all zero, at a cost that
// follows the drawn area, not the image's width. Scaled, in pieces of at most
// pieceRows image rows (the caller's band height limit), so that no device
// bitmap grows beyond a band's. Reads the band's first 4 bytes; bandBytes must
// cover them.
uint16_t OutputRepeatedPixel(ImportContext *ctx, uint32_t top, uint32_t rows, uint32_t pieceRows);

// Replaces each byte by its bits in reverse order, in place.
void ReverseBandBits(uint8_t *bytes, uint32_t count);
