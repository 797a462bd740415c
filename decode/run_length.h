// The run-length strip driver (PackBits, Compression 32773, and CCITT Modified
// Huffman, Compression 2) with its read window and band slots; PackBits rows.
#pragma once

#include <stdint.h>

#include "core/context.h"

enum : uint32_t { kReadWindowSize = 50000 };

// Decodes one row from base + *position (at most available coded bytes) into
// base + outputOffset. Returns width when the row is complete (and moves
// *position past it), 0 when the coded data ran out first, anything else for
// malformed data.
typedef int32_t (*RowDecoder)(uint8_t *base, uint32_t *position, uint32_t outputOffset, uint32_t available,
                              uint32_t width);

// Refuses with TIF_ERR_FORMAT an image whose rows consume more coded bytes than
// 2 x the file's size + 2 x the pixels decoded + 1 MiB.
uint16_t DecodeRunLengthStrips(ImportContext *ctx);

int32_t DecodePackBitsRow(uint8_t *base, uint32_t *position, uint32_t outputOffset, uint32_t available,
                          uint32_t width);
