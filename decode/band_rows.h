// What the decoders share about bands: how many rows a band holds, and how a
// decoded row goes into the bottom-up band (red and blue exchanged for 24 bits).
#pragma once

#include <stdint.h>

#include "core/context.h"

// Band height limit of a scaled import: L = ((60000 / scaledRowBytes) * zoomDen * yDpi)
// / (zoomNum * devDpiY), without wrapping. Returns TIF_ERR_EXCEPTION when the
// divisor is zero, else TIF_OK with *limit (saturated to UINT32_MAX).
uint16_t ScaledBandLimit(const ImportContext *ctx, uint32_t *limit);

// Rows per band for a decoder whose bands hold at most maxBandBytes of bits:
// the whole image when it fits (imageLength * stride <= maxBandBytes), else as
// many rows as fit; when scaling, no more than ScaledBandLimit allows. A row too
// wide for either limit still makes a band of one row, so every image advances.
uint16_t BandHeight(const ImportContext *ctx, uint32_t stride, uint32_t maxBandBytes, uint32_t *height);

// Copies one decoded row of rowBytes bytes into its band slot; for 24 bits each
// pixel's first and third bytes are exchanged (RGB in the file, BGR in a DIB).
void CopyRowToBand(uint8_t *dst, const uint8_t *src, uint32_t rowBytes, bool rgb);

// The same exchange in place, on the whole pixels of one row.
void ExchangeRedBlueInRow(uint8_t *row, uint32_t rowBytes);
