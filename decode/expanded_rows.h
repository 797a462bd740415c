// What the decoders that expand a whole strip before storing it (LZW,
// Deflate) share: its rows into the bottom-up band with the predictor undone,
// and the band's drawing with the rows no data reach as zero pixels.
#pragma once

#include <stdint.h>

#include "core/context.h"

// Differencing is defined here for 8-bit samples, and for 16-bit ones, which
// the band's converter undoes on their values (ctx->wideDifferencing): false
// for a predictor of 2 on samples of another depth.
bool DifferencingSupported(const ImportContext *ctx);

// Stores the first rows rows of the expanded strip bottom-up in the band, rows
// a stride apart, undoing horizontal differencing when predict is set (8-bit
// samples; 16-bit ones are left to the converter) and exchanging red and blue for 24 bits. The expansion holds bytes
// bytes: a last row it covers only in part reads as if the rest of it were
// zero. Rows it does not reach at all are not stored.
void StoreExpandedRows(const ImportContext *ctx, uint8_t *expanded, uint32_t bytes, uint8_t *band, uint32_t rows,
                       uint32_t stride, bool predict);

// Draws the band (ctx->bandBuffer, filledRows rows, drawnBytes bytes) at
// bandTop, then the bandRows - filledRows rows below it that no data reach as
// one zero pixel repeated. The band buffer holds at least one row of 4 bytes.
uint16_t DrawExpandedBand(ImportContext *ctx, uint32_t bandTop, uint32_t bandRows, uint32_t filledRows,
                          uint32_t drawnBytes);
