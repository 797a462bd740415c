// The exception guard of the native build: a plain call. There is no structured
// exception handling here, so the filter detects its own zero divisors and
// returns TIF_ERR_EXCEPTION for them.
#include "filter/guard.h"

extern "C" uint16_t RunGuarded(GuardedStep step, void *state, uint32_t *exceptionCode)
{
    *exceptionCode = 0;
    return step(state);
}
