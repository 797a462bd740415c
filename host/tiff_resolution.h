// The resolution a TIFF file gives its image, read by the host for its own
// messages (the filter's result says only the horizontal one). The image is
// the first directory that is not a reduced-resolution image or a transparency
// mask, as the filter chooses it.
#pragma once

#include <stdint.h>

#include <string>

// Pixels per inch across and down, as the filter derives them (numerator over
// denominator, centimetres converted, 300 when a tag is missing). False when
// the file's structure gives no answer (not TIFF, unreadable, a zero
// denominator, no image directory within a few links).
bool ReadTiffResolution(const std::string &path, uint32_t *xDpi, uint32_t *yDpi);
