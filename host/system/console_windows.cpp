// Windows: a console is written in UTF-16 (WriteConsoleW); anything else gets
// the UTF-8 bytes through the C runtime.
#include "host/system/console.h"

#include <stdarg.h>

#include <string>

#include "host/system/wide_text_windows.h"
#include "platform/win32.h"

void PrintText(FILE *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0)
        vsnprintf(&text[0], (size_t)n + 1, format, again);
    va_end(again);
    if (text.empty())
        return;
    HANDLE console = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if ((stream == stdout || stream == stderr) && GetConsoleMode(console, &mode)) {
        // What the runtime still holds goes first, so that the order stays.
        fflush(stream);
        const std::wstring wide = WideFromUtf8(text);
        for (size_t done = 0; done < wide.size();) {
            const size_t left = wide.size() - done;
            DWORD chunk = (DWORD)(left < 8192 ? left : 8192), written = 0;
            if (!WriteConsoleW(console, wide.data() + done, chunk, &written, nullptr) || written == 0)
                break;
            done += written;
        }
        return;
    }
    fwrite(text.data(), 1, text.size(), stream);
}
