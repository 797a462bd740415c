// The run-length strip driver (PackBits, Compression 32773, CCITT Modified
// Huffman, Compression 2, and with the extended reading CCITT Group 3 and 4,
// Compressions 3 and 4) with its read window and band slots; PackBits rows.
#pragma once

#include <stdint.h>

#include "core/context.h"

enum : uint32_t { kReadWindowSize = 50000 };

// What the CCITT Group 3 and 4 rows carry from one row of a strip to the next:
// where in its byte the next row begins, and the previous row's changing
// elements, the reference row of two-dimensional coding. The driver starts it
// afresh at every strip (ResetRowCarry, decode/fax.h); a row decoder changes it
// only when it completes a row. PackBits and Modified Huffman rows get null.
struct RowCarry {
    uint32_t bitOffset;  // bits of the byte at the row's position already taken
    uint32_t *reference; // the previous row's changes, then three entries of width
    uint32_t *coding;    // room for the changes of the row being decoded
    uint32_t capacity;   // entries of each
    uint32_t mode;       // kFaxGroup3OneD, kFaxGroup3TwoD or kFaxGroup4 (decode/fax.h)
};

// Decodes one row from base + *position (at most available coded bytes) into
// base + outputOffset. Returns width when the row is complete (and moves
// *position past it), 0 when the coded data ran out first, anything else for
// malformed data (CCITT Group 3 and 4 rows: -3 for the end of the strip's data).
typedef int32_t (*RowDecoder)(uint8_t *base, uint32_t *position, uint32_t outputOffset, uint32_t available,
                              uint32_t width, RowCarry *carry);

// Refuses with TIF_ERR_FORMAT an image whose rows consume more coded bytes than
// 2 x the file's size + 2 x the pixels decoded + 1 MiB.
uint16_t DecodeRunLengthStrips(ImportContext *ctx);

int32_t DecodePackBitsRow(uint8_t *base, uint32_t *position, uint32_t outputOffset, uint32_t available,
                          uint32_t width, RowCarry *carry);
