// Encodes a raster as an 8-bit RGB PNG file's bytes (libpng). Builds without
// libpng link png_writer_unavailable.cpp instead, whose EncodePng always refuses.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/preview/wmf_player.h"

// False with *error when the raster is empty or cannot be encoded.
bool EncodePng(const Raster &raster, std::vector<uint8_t> *bytes, std::string *error);

// Whether this build can write PNG files at all.
bool PngWriterAvailable();
