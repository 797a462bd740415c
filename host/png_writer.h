// Writes a raster as an 8-bit RGB PNG file (libpng). Builds without libpng
// link png_writer_unavailable.cpp instead, whose WritePng always refuses.
#pragma once

#include <string>

#include "host/wmf_player.h"

// False with *error when the file cannot be written or the raster is empty.
bool WritePng(const Raster &raster, const std::string &path, std::string *error);

// Whether this build can write PNG files at all.
bool PngWriterAvailable();
