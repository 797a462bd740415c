// JPEG strips (TIFF Technical Note 2, Compression 7): each strip an
// interchange stream, its tables possibly in JPEGTables, decoded by
// libjpeg-turbo to greyscale or to RGB (YCbCr converted by the library).
#pragma once

#include <stdint.h>

#include "core/context.h"

// The most bytes of rows n bytes of baseline JPEG data can code: every 8 x 8
// block takes at least two bits (a DC and an end-of-block code), 4 blocks a
// byte; 3 samples per pixel.
uint64_t JpegBound(uint32_t n);

// Decodes the JPEG stream of the n bytes at in into at most rows rows of width
// pixels of components samples (1 grey; 3 colour, in the order bgr asks:
// blue first, as a DIB holds it, or red first). Row r goes to
// out + r * rowStride (a negative stride fills a bottom-up band); only the
// width x components bytes of a row are written, and *decodedRows gets how
// many rows the stream gave (rows after them are not written). The tables of
// JPEGTables are read on first use and kept in ctx->codec. A stream whose
// width or samples disagree with the image is TIF_ERR_FORMAT; one taller than
// rows is cut at them; one the library cannot decode gives the rows it decoded
// before. Usable on the bytes of a strip or a tile alike.
uint16_t DecodeJpegRows(ImportContext *ctx, const uint8_t *in, uint32_t n, uint8_t *out, int64_t rowStride,
                        uint32_t width, uint32_t rows, uint32_t components, bool bgr, uint32_t *decodedRows);

// The layouts JPEG is read in: 8-bit grey or three 8-bit samples, without the
// predictor (which does not apply to JPEG); YCbCr only chunky.
bool JpegLayoutSupported(const ImportContext *ctx);

uint16_t DecodeJpegStrips(ImportContext *ctx);
