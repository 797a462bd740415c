// Images in pieces, for the extended reading: tiles, and strips of separate
// planes (PlanarConfiguration 2), in every compression.
#pragma once

#include <stdint.h>

#include "core/context.h"

// Draws the image a row of pieces at a time: each piece read once, decoded
// into its rows, the columns inside the image (a plane's samples each at its
// place among the pixel's) placed into chunky file rows, drawn in bands
// through OutputBand. A piece is read no further than the longest coding of
// its rows inside the image, decoded no further than its bytes can reach, and
// rows no piece of the row reaches are drawn as one zero pixel repeated.
uint16_t DecodePieceGrid(ImportContext *ctx);
