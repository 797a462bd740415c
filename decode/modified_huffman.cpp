// CCITT Modified Huffman rows: T.4 run-length codes looked up 13 bits at a time
// in tables built at compile time from the rows of t4_codes.h. Reads no byte
// beyond available, writes only the row's (width + 7) / 8 bytes, allocates nothing.
#include "decode/modified_huffman.h"

#include <string.h>

#include "decode/t4_reader.h"

T4Code LookUpT4Code(bool black, uint32_t next13Bits)
{
    uint16_t e = (black ? kBlackLookup : kWhiteLookup).entry[next13Bits & ((1u << kLookupBits) - 1)];
    return T4Code{EntryValue(e), EntryBits(e)};
}

int32_t DecodeModifiedHuffmanRow(uint8_t *base, uint32_t *position, uint32_t outputOffset, uint32_t available,
                                 uint32_t width, RowCarry *)
{
    if (available == 0)
        return 0;
    uint8_t *row = base + outputOffset;
    const uint32_t rowBytes = width / 8 + (width % 8 != 0);
    memset(row, 0, rowBytes);
    if (width == 0)
        return 0; // nothing to decode; the row is complete without a code

    BitReader r = {base, *position, *position + available, 0, 0, 0};
    uint32_t remaining = width;
    uint32_t pixel = 0;
    for (;;) {
        uint32_t run = 0;
        // T.4: every row begins with a white run, of 0 when it begins black.
        // An EOL in place of a run covers the rest of the row in its colour.
        RunStatus s = DecodeRun(&r, kWhiteLookup, remaining, &run, true);
        if (s != kRunDone)
            return s == kRunOutOfData ? 0 : s == kRunInvalid ? -1 : -2;
        remaining -= run;
        pixel += run;
        if (remaining == 0)
            break;
        s = DecodeRun(&r, kBlackLookup, remaining, &run, true);
        if (s != kRunDone)
            return s == kRunOutOfData ? 0 : s == kRunInvalid ? -1 : -2;
        if (run != 0)
            SetBlackRun(row, rowBytes, pixel, run);
        remaining -= run;
        pixel += run;
        if (remaining == 0)
            break;
    }
    // The unused bits of the last byte are dropped: the next row starts on a byte.
    *position += (uint32_t)((r.taken + 7) / 8);
    return (int32_t)width;
}
