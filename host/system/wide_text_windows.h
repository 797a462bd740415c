// UTF-8 and UTF-16 text on Windows: the host keeps names in UTF-8 and hands
// the system UTF-16.
#pragma once

#include <string>

std::wstring WideFromUtf8(const std::string &text);
std::string Utf8FromWide(const wchar_t *text, size_t length);
inline std::string Utf8FromWide(const std::wstring &text) { return Utf8FromWide(text.data(), text.size()); }
