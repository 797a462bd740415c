// The layer's own side of the work counts of testing.h: the kernel and the GDI
// add what each call costs as it happens.
#pragma once

#include <stdint.h>

namespace work {

void NoteFileRead(int64_t bytes);
void NoteMetafileBytes(int64_t bytes);
void NoteGdiPixels(int64_t pixels);
// True when a LimitGdiPixels budget is set and spent.
bool GdiPixelsSpent();

} // namespace work
