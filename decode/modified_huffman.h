// CCITT Modified Huffman rows (ITU-T T.4 one-dimensional coding, TIFF
// Compression 2): 0 is a white pixel, 1 a black one.
#pragma once

#include <stdint.h>

// RowDecoder with the width in pixels. Returns width, 0 (data ran out or
// available 0), -1 (invalid code) or -2 (a run passes the row's end).
int32_t DecodeModifiedHuffmanRow(uint8_t *base, uint32_t *position, uint32_t outputOffset, uint32_t available,
                                 uint32_t width);
