// Uncompressed strips (Compression 1) into bands.
#pragma once

#include <stdint.h>

#include "core/context.h"

uint16_t ReadUncompressedStrips(ImportContext *ctx);
