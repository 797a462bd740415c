/*
 * Converts text between UTF-8 and UTF-16 with two system calls each way, one to measure and one to
 * fill; an empty result can also mean failure.
 */
#include "host/system/wide_text_windows.h"

#include "platform/win32.h"

std::wstring WideFromUtf8(const std::string &text)
{
    // The system call takes an int length and rejects 0.
    if (text.empty() || text.size() > 0x7FFFFFFF)
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring wide((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &wide[0], n);
    return wide;
}

std::string Utf8FromWide(const wchar_t *text, size_t length)
{
    if (length == 0 || length > 0x7FFFFFFF)
        return std::string();
    // With an explicit length, n counts no terminator unless text includes one.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, (int)length, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string utf8((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, (int)length, &utf8[0], n, nullptr, nullptr);
    return utf8;
}
