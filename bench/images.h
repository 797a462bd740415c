// Images with the content of real files, for the benchmark: a photograph
// (smooth light, noise, hard-edged objects, textured areas) and a scanned text
// page (white paper, margins, lines of black strokes). Deterministic for a seed.
#pragma once

#include <stdint.h>

#include "tests/fixtures/images.h"

// 8-bit grey (samples 1, BlackIsZero) or 24-bit RGB (samples 3).
TestImage MakePhotoImage(uint32_t width, uint32_t height, uint32_t samples, uint32_t seed = 1);

// A bilevel page, WhiteIsZero (bit 1 is ink), laid out as a letter page is at
// 600 dpi when 5100 x 6600; other sizes scale the layout.
TestImage MakeDocumentPage(uint32_t width, uint32_t height, uint32_t seed = 1);
