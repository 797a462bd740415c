// The processor-exception guard around one import attempt. On Windows a
// structured exception handler that accepts every exception; elsewhere a plain
// call (the filter detects its zero divisors itself and returns the code).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t (*GuardedStep)(void *state);

// Returns step(state), or TIF_ERR_EXCEPTION (5381) when a processor exception
// ends it; *exceptionCode gets the exception's code (0 when none).
uint16_t RunGuarded(GuardedStep step, void *state, uint32_t *exceptionCode);

#ifdef __cplusplus
}
#endif
