// Drawing one decoded band into the metafile, at image size or scaled to the
// reference device; and the bit reversal of FillOrder 2 data.
#pragma once

#include <stdint.h>

#include "filter/context.h"

uint16_t OutputBand(ImportContext *ctx);

// Replaces each byte by its bits in reverse order, in place.
void ReverseBandBits(uint8_t *bytes, uint32_t count);
