// Uncompressed strips (Compression 1) into bands.
#pragma once

#include <stdint.h>

#include "filter/context.h"

uint16_t ReadUncompressedStrips(ImportContext *ctx);
