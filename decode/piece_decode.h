// One piece of an image (a tile, or a strip of one plane) from its coded bytes
// into rows: the decoder every compression gives the piece driver
// (decode/pieces.h), so that each of them reads tiles and planes.
#pragma once

#include <stdint.h>

#include "core/context.h"
#include "decode/lzw.h"

// The buffers the decoders grow, held in the context, with their sizes.
struct PieceBuffers {
    uint32_t workCapacity; // ctx->workBuffer: run-length rows (input then output), inflated or JPEG rows
    LzwPieceBuffers lzw;
};

// The longest coding the piece's rows rows of rowBytes bytes (width pixels)
// can take in the image's compression (for Deflate and JPEG, of all the
// piece's rows, an edge tile's below the image too): its bytes beyond it are
// never read.
uint64_t LongestPieceCoding(const ImportContext *ctx, uint32_t rowBytes, uint32_t width, uint32_t rows);

// Deflate and JPEG: codings of one stream a piece, decoded by a library,
// which give what they can of a damaged stream and nothing of a corrupt one.
bool IsStreamCoding(uint32_t compression);

// The most bytes n coded bytes of the compression decode to, rows of rowBytes.
uint64_t PieceReach(const ImportContext *ctx, uint32_t n, uint32_t rowBytes);

// Decodes the n bytes at in (which holds n + 1) into at most capacity bytes of
// rows of rowBytes (width pixels); capacity is whole rows. *out gets where the
// rows are (in itself for uncompressed pieces), *produced how many bytes of
// them are the piece's; the caller zeroes the rest of a row it draws.
uint16_t DecodePiece(ImportContext *ctx, PieceBuffers *buffers, uint8_t *in, uint32_t n, uint32_t rowBytes,
                     uint32_t width, uint32_t capacity, uint8_t **out, uint32_t *produced);
