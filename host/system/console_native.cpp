/*
 * Formats text straight onto the stream with vfprintf, bytes unchanged.
 */
#include "host/system/console.h"

#include <stdarg.h>

void PrintText(FILE *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stream, format, args);
    va_end(args);
}
