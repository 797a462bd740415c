// Windows build: a console control handler, which Windows runs on a new thread
// of the process for each event. Closing the console, logging off and shutting
// down end at once: the process is ended soon after the handler returns.
#include <atomic>

#include "host/outputs/interrupt.h"
#include "platform/win32.h"

namespace {

bool firstEndsRunAlso = false;
std::atomic<unsigned> events{0};

BOOL WINAPI OnConsoleEvent(DWORD type)
{
    const bool gentle = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT;
    if (events.fetch_add(1) == 0 && gentle && !firstEndsRunAlso) {
        SetInterrupted();
        return TRUE;
    }
    EndAtOnce();
}

} // namespace

void CatchInterrupts(bool firstEndsRun)
{
    firstEndsRunAlso = firstEndsRun;
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}
