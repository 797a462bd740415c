// CCITT Modified Huffman rows (ITU-T T.4 one-dimensional coding, TIFF
// Compression 2): 0 is a white pixel, 1 a black one.
#pragma once

#include <stdint.h>

#include "decode/run_length.h"

// RowDecoder with the width in pixels. Returns width, 0 (data ran out or
// available 0), -1 (invalid code) or -2 (a run passes the row's end).
int32_t DecodeModifiedHuffmanRow(uint8_t *base, uint32_t *position, uint32_t outputOffset, uint32_t available,
                                 uint32_t width, RowCarry *carry);

// The code that the next bits begin with, looked up in the white or black table:
// its value (a run length, -2 for an invalid code, -3 for an end of line) and
// its length in bits. next13Bits holds the next 13 bits, the first the highest.
struct T4Code {
    int32_t value;
    uint32_t bitCount;
};
T4Code LookUpT4Code(bool black, uint32_t next13Bits);
