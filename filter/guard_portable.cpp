// The exception guard of the native build. There is no structured exception
// handling here: the filter detects its own zero divisors and returns
// TIF_ERR_EXCEPTION for them, and the portable layer raises a processor fault
// (on a test's request only) as a C++ exception, which this guard catches as
// the Windows build's handler catches an access violation.
#include "filter/guard.h"

#include "core/result_codes.h"

// The code Windows gives an access violation.
static const uint32_t kAccessViolation = 0xC0000005u;

extern "C" uint16_t RunGuarded(GuardedStep step, void *state, uint32_t *exceptionCode)
{
    *exceptionCode = 0;
    try {
        return step(state);
    } catch (...) {
        *exceptionCode = kAccessViolation;
        return TIF_ERR_EXCEPTION;
    }
}
