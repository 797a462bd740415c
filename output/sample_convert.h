// The converter of the extended reading: a band's rows as the file stores its
// samples (16-bit, with an alpha sample, 2-bit) become the rows of the bitmap
// the band is drawn as, in place.
#pragma once

#include <stdint.h>

#include "core/context.h"

// Converts the band's bandRows rows, a stride of BandRowBytes apart, into
// bitmap rows a stride of dibRowBytes apart from the same start, and sets
// bandBytes to match; the bitmap rows' padding is zero. Only for a sampleForm
// other than kSamplesAsStored.
void ConvertBandSamples(ImportContext *ctx);

// The bitmap pixel of a pixel whose samples are all zero, written to the
// band's first bytes (at most 3): what rows no data reach are drawn as.
void ConvertZeroPixel(ImportContext *ctx);
