// The strip driver of the decoders whose library takes a strip whole (Deflate,
// JPEG): each strip is read whole (no further than its count and the file),
// expanded by the codec's step into its rows and drawn as one band.
#pragma once

#include <stdint.h>

#include "core/context.h"

// The sizes and where the driver stands. The input is in ctx->codeBlock, the
// expansion in ctx->expandedStrip, the band in ctx->bandBuffer.
struct WholeStrips {
    uint32_t stride;            // of a band row, which holds BandRowBytes(ctx)
    uint32_t bandRows;          // rows of the current band
    uint32_t size;              // the current band's bytes, rowBytes x bandRows
    uint32_t inputCapacity;     // bytes of ctx->codeBlock
    uint32_t expandedCapacity;  // bytes of ctx->expandedStrip
    uint32_t bandCapacity;      // bytes of ctx->bandBuffer
    bool positionKnown;         // the file stands at readEnd
    bool decodedAny;            // some strip gave a byte of its rows
    uint64_t readEnd;
};

// The codec's step: expands the n strip bytes in ctx->codeBlock and stores the
// rows they fill in the band (StoreExpandedRows), without moving the file; *filledRows gets how many
// (the band's rows after them no data reach), *drawnBytes the band's bytes;
// st->decodedAny set when the strip gave any of its rows' bytes.
typedef uint16_t (*ExpandWholeStrip)(ImportContext *ctx, WholeStrips *st, uint32_t n, uint32_t *filledRows,
                                     uint32_t *drawnBytes);

// Grows a buffer to needed bytes, replacing it (contents are not kept); false
// when it cannot be had.
bool GrowBuffer(uint8_t **buffer, uint32_t *capacity, uint32_t needed, DWORD flags);

// Sizes the bands, then reads, expands and draws each strip the image needs.
uint16_t DecodeWholeStrips(ImportContext *ctx, ExpandWholeStrip expand);
