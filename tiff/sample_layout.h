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
