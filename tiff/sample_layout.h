// The sample layouts the extended reading draws beyond the baseline's depths:
// which ones, and how the converter of the bands is to make them a bitmap.
#pragma once

#include <stdint.h>

#include "core/context.h"

// For a directory whose depth is not one the file's rows can be drawn as:
// grey or RGB of 8 or 16 bits with at most one extra sample (alpha when
// ExtraSamples says 1 or 2, else ignored), 2-bit grey or palette. Sets
// sampleForm, dibBitsPerPixel, alphaKind and wideDifferencing; any other
// layout is TIF_ERR_DEPTH.
uint16_t AcceptSampleLayout(ImportContext *ctx);

// Tiles and planes: with TileWidth (a multiple of 16) and TileLength, or
// PlanarConfiguration 2 on more than one sample, the image is a grid of
// pieces (pieceGrid): its offsets must name every piece, each plane's after
// the one before, and its counts must be there. 24-bit pixels then go through
// the converter, which makes them blue, green, red, and Predictor 2 is undone
// on each piece's rows by its decoder. TIF_ERR_FORMAT for a grid the file does
// not describe; nothing changes for an image in chunky strips.
uint16_t AcceptPieceLayout(ImportContext *ctx);
