// Deflate strips (Compression 8 and 32946: one zlib stream per strip, RFC 1950
// and 1951) with the horizontal predictor, through libdeflate's whole-buffer
// decompressor.
#pragma once

#include <stdint.h>

#include "core/context.h"

// The room beyond a capacity that InflateRows writes into: the largest piece
// inflation writes at once, a stored block (65535 bytes) or a match (258).
enum : uint32_t { kInflateSlack = 65535 + 258 };

// The most bytes n bytes of Deflate data can inflate to: a match of 258 bytes
// costs at least two bits.
uint64_t InflateBound(uint32_t n);

// Inflates the zlib stream of the n bytes at in into out, which holds
// capacity + kInflateSlack bytes; *produced gets how many of the first
// capacity bytes are the stream's (data past capacity are cut there). A
// stream that ends early gives what it holds; one that is not a zlib stream
// of Deflate data, or is corrupt or cut, gives nothing (*produced 0), as
// libtiff leaves such a strip. The decompressor is made on first use and held
// in ctx->codec. TIF_ERR_ALLOC when it cannot be made, else TIF_OK. Usable
// on the bytes of a strip or a tile alike.
uint16_t InflateRows(ImportContext *ctx, const uint8_t *in, uint32_t n, uint8_t *out, uint32_t capacity,
                     uint32_t *produced);

uint16_t DecodeDeflateStrips(ImportContext *ctx);
