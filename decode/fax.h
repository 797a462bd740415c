// CCITT Group 3 rows (ITU-T T.4, TIFF Compression 3: one- and two-dimensional,
// with EOL codes) and Group 4 rows (ITU-T T.6, Compression 4): 0 is a white
// pixel, 1 a black one. Rows need not begin on a byte.
#pragma once

#include <stdint.h>

#include "decode/modified_huffman.h"
#include "decode/run_length.h"

enum : uint32_t {
    kFaxGroup3OneD = 0, // T4Options bit 0 clear: every row one-dimensional
    kFaxGroup3TwoD = 1, // T4Options bit 0: each EOL's tag bit says how the next row is coded
    kFaxGroup4 = 2,
};

// The two-dimensional mode code the next 13 bits begin with (kT4Modes of
// decode/t4_codes.h: a value and its length in bits), the first bit the highest.
T4Code LookUpFaxMode(uint32_t next13Bits);

// Entries of the carry's two change lists for a row of width pixels whose
// coding takes at most codedBytes bytes: a change costs at least one bit.
uint32_t FaxChangeCapacity(uint32_t width, uint32_t codedBytes);

// A strip begins: the reference row is white and the row begins on a byte.
void ResetRowCarry(RowCarry *carry, uint32_t width);

// RowDecoder with the width in pixels: width, 0 (data ran out, or available 0),
// -1 (a code that is invalid here, an EOL inside a row, a mode the decoder does
// not take), -2 (a run or change past the row's end, or more changes than the
// carry holds) or -3 (the strip's data end: a Group 4 EOFB, or an EOL where a
// Group 4 row would begin). Leaves *position and the carry unchanged unless it
// returns width.
int32_t DecodeFaxRow(uint8_t *base, uint32_t *position, uint32_t outputOffset, uint32_t available, uint32_t width,
                     RowCarry *carry);
