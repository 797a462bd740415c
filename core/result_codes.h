// The filter's result codes: every operation returns one of these in 16 bits.
// Their numbers are those of the public header (include/quill_tif.h); this
// list gives each its name and plain-words reason, and a test holds the
// header's comments to it. The filter never shows the reason, the host side
// and the tests do.
#pragma once

#include <stdint.h>

#include "platform/win32.h"
#include "include/quill_tif.h"

#define TIF_RESULT_CODES(X)                                                                             \
    X(TIF_OK, "success")                                                                                \
    X(TIF_ERR_PARAM, "an argument is missing or unusable, or the file cannot be opened")               \
    X(TIF_ERR_NOT_TIFF, "the file does not begin with a TIFF byte-order mark")                         \
    X(TIF_ERR_FORMAT, "the file is truncated, malformed or of a kind this filter does not read")       \
    X(TIF_ERR_ALLOC, "memory, the metafile or a GDI object could not be created")                      \
    X(TIF_ERR_METAFILE, "the metafile could not be closed")                                            \
    X(TIF_ERR_LOCK, "the options block could not be locked, or a decoder buffer could not be had")     \
    X(TIF_ERR_COMPRESSION, "the compression or predictor is not supported")                            \
    X(TIF_ERR_VERSION, "the TIFF version number is not 42")                                            \
    X(TIF_ERR_DEPTH, "the samples per pixel or bits per sample are not supported")                     \
    X(TIF_ERR_EXCEPTION, "a processor exception was raised and caught during the import")

// The name ("TIF_ERR_FORMAT") and plain-words reason of a code; null for a value
// that is not a result code. For the host side and the tests only.
const char *ResultCodeName(uint16_t code);
const char *ResultCodeReason(uint16_t code);
