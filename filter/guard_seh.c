/* The exception guard of the Windows module: a structured exception handler
 * whose filter accepts every exception. The exception code is taken in the
 * filter expression (read in the handler body it is not reliable everywhere).
 * Built with clang for x86_64-w64-windows-gnu, which has __try/__except. */
#include <windows.h>

#include "filter/guard.h"

enum { kResultException = 5381 };

static int AcceptException(DWORD code, volatile uint32_t *out)
{
    *out = code;
    return EXCEPTION_EXECUTE_HANDLER;
}

uint16_t RunGuarded(GuardedStep step, void *state, uint32_t *exceptionCode)
{
    volatile uint32_t code = 0;
    volatile uint16_t rc = kResultException;
    __try {
        rc = step(state);
    } __except (AcceptException(GetExceptionCode(), &code)) {
        rc = kResultException;
    }
    *exceptionCode = code;
    return rc;
}
