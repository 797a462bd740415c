// The part of the interrupt handling that is the same on every system: the
// flags, and ending at once.
#include "host/outputs/interrupt.h"

#include <stdio.h>

#include <atomic>

#include "host/system/console.h"
#include "host/outputs/output_files.h"

namespace {

std::atomic<bool> interrupted{false}, progressLineShown{false};

} // namespace

void SetInterrupted() { interrupted.store(true); }

bool Interrupted() { return interrupted.load(); }

void SetProgressLineShown(bool shown) { progressLineShown.store(shown); }

void EndAtOnce()
{
    PrintText(stderr, "%squill-tif: interrupted\n", progressLineShown.load() ? "\n" : "");
    fflush(stderr);
    AbandonOutputFiles(kExitInterrupted);
}
