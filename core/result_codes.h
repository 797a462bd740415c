// The filter's result codes: every operation returns one of these in 16 bits.
// The list is the one place that gives each code its name, value and reason;
// the filter never shows the reason, the host side and the tests do.
#pragma once

#include <stdint.h>

#define TIF_RESULT_CODES(X)                                                                                   \
    X(TIF_OK, 0, "success")                                                                                   \
    X(TIF_ERR_PARAM, 5301, "an argument is missing or unusable, or the file cannot be opened")               \
    X(TIF_ERR_NOT_TIFF, 5307, "the file does not begin with a TIFF byte-order mark")                         \
    X(TIF_ERR_FORMAT, 5309, "the file is truncated, malformed or of a kind this filter does not read")       \
    X(TIF_ERR_ALLOC, 5311, "memory, the metafile or a GDI object could not be created")                      \
    X(TIF_ERR_METAFILE, 5313, "the metafile could not be closed")                                            \
    X(TIF_ERR_LOCK, 5315, "the options block could not be locked, or a decoder buffer could not be had")     \
    X(TIF_ERR_COMPRESSION, 5341, "the compression or predictor is not supported")                            \
    X(TIF_ERR_VERSION, 5342, "the TIFF version number is not 42")                                            \
    X(TIF_ERR_DEPTH, 5343, "the samples per pixel or bits per sample are not supported")                     \
    X(TIF_ERR_EXCEPTION, 5381, "a processor exception was raised and caught during the import")

enum : uint16_t {
#define TIF_DEFINE_CODE(name, value, reason) name = value,
    TIF_RESULT_CODES(TIF_DEFINE_CODE)
#undef TIF_DEFINE_CODE
};

// The name ("TIF_ERR_FORMAT") and plain-words reason of a code; null for a value
// that is not a result code. For the host side and the tests only.
const char *ResultCodeName(uint16_t code);
const char *ResultCodeReason(uint16_t code);
