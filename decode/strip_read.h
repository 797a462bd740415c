// Reading strip data: the bytes as the image stores them. For FillOrder 2 the
// bits of every byte are reversed as it is read, so that decoders always see
// the most significant bit first and a decoded band is never reversed again.
#pragma once

#include <stdint.h>

#include "core/context.h"

// Reads up to count bytes at the current position; *delivered gets how many
// arrived. False when the read fails.
bool ReadStripBytes(ImportContext *ctx, uint8_t *buffer, uint32_t count, uint32_t *delivered);
