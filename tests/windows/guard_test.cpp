// Windows test program for the exception guard: faulting steps (an access
// violation, an integer division by zero), run repeatedly, each end in the
// guard with TIF_ERR_EXCEPTION and the exception's code; a normal step's
// result passes through. Prints "N passed, M failed" and exits nonzero on failure.
#include <windows.h>

#include <stdint.h>
#include <stdio.h>

#include "filter/guard.h"

namespace {

volatile int zero = 0;
int *volatile nowhere = nullptr;

uint16_t Fine(void *state) { return (uint16_t)(uintptr_t)state; }
uint16_t AccessViolation(void *) { return (uint16_t)*nowhere; }
uint16_t DivideByZero(void *) { return (uint16_t)(100 / zero); }
uint16_t WriteViolation(void *)
{
    *(volatile int *)(uintptr_t)16 = 1;
    return 0;
}

} // namespace

int main()
{
    struct Case {
        const char *name;
        GuardedStep step;
        void *state;
        uint16_t rc;
        uint32_t code;
    } cases[] = {
        {"normal step", Fine, (void *)(uintptr_t)5309, 5309, 0},
        {"read access violation", AccessViolation, nullptr, 5381, EXCEPTION_ACCESS_VIOLATION},
        {"integer division by zero", DivideByZero, nullptr, 5381, EXCEPTION_INT_DIVIDE_BY_ZERO},
        {"write access violation", WriteViolation, nullptr, 5381, EXCEPTION_ACCESS_VIOLATION},
    };
    int passed = 0, failed = 0;
    for (int round = 0; round < 50; round++) {
        for (const Case &c : cases) {
            uint32_t code = 12345;
            uint16_t rc = RunGuarded(c.step, c.state, &code);
            if (rc == c.rc && code == c.code) {
                passed++;
            } else {
                failed++;
                if (failed < 10)
                    printf("FAIL %s (round %d): rc %u code 0x%08x\n", c.name, round, rc, (unsigned)code);
            }
        }
    }
    printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
