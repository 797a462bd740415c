// Placeholder until the Modified Huffman row decoder lands.
#include "decode/modified_huffman.h"

int32_t DecodeModifiedHuffmanRow(uint8_t *, uint32_t *, uint32_t, uint32_t, uint32_t) { return -1; }
