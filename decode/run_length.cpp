// Placeholder until the run-length driver lands.
#include "decode/run_length.h"

#include "filter/result_codes.h"

uint16_t DecodeRunLengthStrips(ImportContext *) { return TIF_ERR_COMPRESSION; }
int32_t DecodePackBitsRow(uint8_t *, uint32_t *, uint32_t, uint32_t, uint32_t) { return -1; }
