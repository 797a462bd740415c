// Reading strip data: the bytes as the image stores them. For FillOrder 2 the
// bits of every byte are reversed as it is read, so that decoders always see
// the most significant bit first and a decoded band is never reversed again.
#pragma once

#include <stdint.h>

#include "filter/context.h"

// Reads up to count bytes at the current position; *delivered gets how many
// arrived. False when the read fails.
bool ReadStripBytes(ImportContext *ctx, uint8_t *buffer, uint32_t count, uint32_t *delivered);

// Band height limit of a scaled import: L = ((60000 / scaledRowBytes) * zoomDen * yDpi)
// / (zoomNum * devDpiY), without wrapping. Returns TIF_ERR_EXCEPTION when the
// divisor is zero, else TIF_OK with *limit (saturated to UINT32_MAX).
uint16_t ScaledBandLimit(const ImportContext *ctx, uint32_t *limit);
