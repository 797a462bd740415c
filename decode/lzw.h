// LZW strips (TIFF 6.0, Compression 5) with the horizontal differencing
// predictor: each strip becomes one band.
#pragma once

#include <stdint.h>

#include "core/context.h"

struct LzwStringEntry {
    uint32_t prefix; // 0xFFFFFFFF for a single-byte string
    uint32_t length;
    uint8_t lastByte;
};

enum : uint32_t { kLzwTableSize = 4096 };

uint16_t DecodeLzwStrips(ImportContext *ctx);
// Cuts the n bytes of a strip, taken as 16-bit words high byte first, into codes
// of 9 to 12 bits; an odd n also reads the pad byte input[n], so the area must
// hold n + 1 bytes. The input is not changed. On TIF_OK the list ends with 257.
// codeCapacity is the number of 16-bit codes the code area holds; a list that
// would not fit (never with room for 16 * ((n + 1) / 2) / 9 + 1) is TIF_ERR_FORMAT.
uint16_t UnpackLzwCodes(uint8_t *input, uint16_t *codes, uint32_t codeCapacity, uint32_t n);
// Expands a code list (ended by 257, as UnpackLzwCodes leaves it) through the
// table, whose entries 0 to 255 are set up, into at most capacity bytes.
uint16_t ExpandLzwCodes(LzwStringEntry *table, const uint16_t *codes, uint8_t *out, uint32_t capacity);

// The longest coding of s bytes: one code per byte, a Clear every 3838
// codes, the opening Clear and the closing 257, of 12 bits each, rounded to
// even. False when it does not fit 32 bits.
bool UncountedInputCapacity(uint32_t s, uint32_t *out);
// The most bytes the codes of an n-byte strip or tile can expand to.
uint64_t ExpansionBound(uint32_t n);

// The code list and expansion a piece's decoding grows, held in the context
// (codeBlock, expandedStrip, stringTable) with their sizes here.
struct LzwPieceBuffers {
    uint32_t codeCapacity;
    uint32_t expandedCapacity;
};
// Cuts and expands the n bytes of one strip or tile at in (which holds n + 1
// bytes: an odd n reads the pad byte in[n]) into at most capacity bytes;
// *out gets where they are, *produced how many.
uint16_t ExpandLzwPiece(ImportContext *ctx, uint8_t *in, uint32_t n, uint32_t capacity, LzwPieceBuffers *buffers,
                        uint8_t **out, uint32_t *produced);
