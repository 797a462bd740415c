// User part of the portable platform layer: the two stock cursors and a
// per-thread record of the cursor set and the display count, which stands in
// for the screen so that tests can see what an import showed and restored.
#include "platform/portable/testing.h"

namespace {

HCURSOR__ gArrowCursor;
HCURSOR__ gWaitCursor;

// Windows keeps the cursor and its display count per thread input queue.
struct ThreadCursorState {
    int showCount = 0;
    HCURSOR current = &gArrowCursor;
    int waitCursorSets = 0;
};
thread_local ThreadCursorState tCursor;

} // namespace

// Only the stock cursors are known; a module's own cursor resources are not.
HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR cursorName)
{
    if (instance != nullptr) {
        return nullptr;
    }
    if (cursorName == IDC_ARROW) {
        return &gArrowCursor;
    }
    if (cursorName == IDC_WAIT) {
        return &gWaitCursor;
    }
    return nullptr;
}

HCURSOR WINAPI SetCursor(HCURSOR cursor)
{
    HCURSOR previous = tCursor.current;
    tCursor.current = cursor;
    if (cursor == &gWaitCursor) {
        ++tCursor.waitCursorSets;
    }
    return previous;
}

int WINAPI ShowCursor(BOOL show)
{
    tCursor.showCount += show ? 1 : -1;
    return tCursor.showCount;
}

CursorRecord CurrentCursorRecord()
{
    CursorRecord r;
    r.showCount = tCursor.showCount;
    r.current = tCursor.current;
    r.waitCursorSets = tCursor.waitCursorSets;
    return r;
}
