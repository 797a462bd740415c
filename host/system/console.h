// Text for a person on standard output or standard error. The host's strings
// are UTF-8; natively they are written as they are. On Windows a console gets
// them as UTF-16 through WriteConsoleW, so that every character of a name
// reads right whatever the console's code page; a file or a pipe gets the
// UTF-8 bytes (console_native.cpp, console_windows.cpp).
#pragma once

#include <stdio.h>

// printf to stream (stdout or stderr). mingw-w64's printf follows the C
// standard (%zu) as GCC's, so its formats are checked as such.
#if defined(__MINGW32__)
__attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)))
#elif defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void PrintText(FILE *stream, const char *format, ...);
