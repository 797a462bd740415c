// The import driver's internal entry points.
#pragma once

#include <stdint.h>

#include "core/context.h"

// Runs the strip decoder for a compressed image (not Compression 1).
uint16_t DecodeCompressedImage(ImportContext *ctx);
