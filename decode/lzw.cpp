// Placeholder until the LZW decoder lands.
#include "decode/lzw.h"

#include "filter/result_codes.h"

uint16_t DecodeLzwStrips(ImportContext *) { return TIF_ERR_COMPRESSION; }
uint16_t UnpackLzwCodes(uint8_t *, uint16_t *, uint32_t, uint32_t) { return TIF_ERR_FORMAT; }
uint16_t ExpandLzwCodes(LzwStringEntry *, const uint16_t *, uint8_t *, uint32_t) { return TIF_ERR_FORMAT; }
