// The form of the metafile for other programs: the filter's metafile with its
// bitmaps rewritten into the records every common reader draws, drawing the
// same pixels as the filter's own form. The host's form stays what a host gets.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Neighbouring bands of one picture are merged into a META_STRETCHDIB of at
// most this many bytes of bits (a band larger by itself stays one record):
// an A4 page scanned at 300 dpi in colour is one record. LibreOffice, Inkscape
// and wmf2gd draw records of 60 MB; wmf2svg places only the first record of
// a picture right.
const size_t kMaxMergedBandBytes = 32u << 20;

// Appends to *out the reader form of a memory metafile (no placeable header):
// every bitmap record that copies its bitmap one pixel per unit from a whole
// byte (the filter's bands: META_STRETCHDIB at image size, META_DIBBITBLT of
// a device bitmap) becomes part of a META_STRETCHDIB of a bottom-up DIB of
// 1, 4, 8 bits with its colour table or of 24 bits (16 and 32-bit bitmaps are
// written in 24), neighbouring bands of one column and format merged up to
// kMaxMergedBandBytes; every other record is kept as it is, in its place.
// The input is checked as the player checks it (WalkMetafile); the output is
// at most the input's size plus 62 bytes and a colour table per record. False
// with *error, and *out as it was, when the input is not a well-formed
// metafile.
bool MakeReaderForm(const uint8_t *data, size_t size, std::vector<uint8_t> *out, std::string *error);
