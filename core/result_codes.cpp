// Names and reasons of the result codes, from the one list in result_codes.h.
#include "core/result_codes.h"

const char *ResultCodeName(uint16_t code)
{
    switch (code) {
#define TIF_NAME_CASE(name, reason) \
    case name:                      \
        return #name;
        TIF_RESULT_CODES(TIF_NAME_CASE)
#undef TIF_NAME_CASE
    }
    return nullptr;
}

const char *ResultCodeReason(uint16_t code)
{
    switch (code) {
#define TIF_REASON_CASE(name, reason) \
    case name:                        \
        return reason;
        TIF_RESULT_CODES(TIF_REASON_CASE)
#undef TIF_REASON_CASE
    }
    return nullptr;
}
