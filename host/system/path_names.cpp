#include "host/system/path_names.h"

namespace {

bool IsSeparator(char c, PathStyle style) { return c == '/' || (style == kWindowsPaths && c == '\\'); }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The end of the UTF-8 sequence that begins at i (an invalid byte is one
// character of its own).
size_t NextCharacter(const std::string &s, size_t i)
{
    ++i;
    while (i < s.size() && ((unsigned char)s[i] & 0xC0) == 0x80)
        ++i;
    return i;
}

} // namespace

size_t FileNameStart(const std::string &path, PathStyle style)
{
    size_t start = 0;
    if (style == kWindowsPaths && path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0]))
        start = 2;
    for (size_t i = path.size(); i > start; --i)
        if (IsSeparator(path[i - 1], style))
            return i;
    return start;
}

std::string OutputStem(const std::string &path, PathStyle style)
{
    const std::string name = path.substr(FileNameStart(path, style));
    if (name.empty() || name == "." || name == "..")
        return std::string();
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string JoinPath(const std::string &dir, const std::string &name, PathStyle style)
{
    if (dir.empty() || FileNameStart(dir, style) == dir.size())
        return dir + name;
    return dir + (style == kWindowsPaths ? '\\' : '/') + name;
}

bool HasWildcard(const std::string &text) { return text.find_first_of("*?") != std::string::npos; }

bool MatchesWildcard(const std::string &pattern, const std::string &name)
{
    // One pass with a return to the last star: each star takes one more
    // character of the name at a time, so the work is at most their product.
    size_t p = 0, n = 0;
    size_t starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n = NextCharacter(name, n);
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (starP != std::string::npos) {
            p = starP;
            n = starN = NextCharacter(name, starN);
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// The length of the well-formed UTF-8 character at text[i] (RFC 3629), 0 when
// the bytes there are not one.
static size_t Utf8Length(const std::string &text, size_t i)
{
    const unsigned char b = (unsigned char)text[i];
    const size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > text.size())
        return 0;
    for (size_t k = 1; k < n; ++k)
        if (((unsigned char)text[i + k] & 0xC0) != 0x80)
            return 0;
    const unsigned char second = (unsigned char)text[i + 1];
    if ((b == 0xE0 && second < 0xA0) || (b == 0xF0 && second < 0x90) || (b == 0xF4 && second > 0x8F))
        return 0; // overlong, or beyond U+10FFFF
    return n;
}

std::string PrintableName(const std::string &text)
{
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = (unsigned char)text[i];
        if (b < 0x80) {
            shown += b < 0x20 || b == 0x7F ? '?' : (char)b;
            ++i;
            continue;
        }
        const size_t n = Utf8Length(text, i);
        if (n == 2 && b == 0xC2 && (unsigned char)text[i + 1] < 0xA0) {
            shown += '?'; // U+0080..U+009F, the C1 controls
        } else if (n > 0) {
            shown.append(text, i, n);
        } else {
            shown += b < 0xA0 ? '?' : (char)b; // a stray byte a terminal may take as C1
            i += 1;
            continue;
        }
        i += n;
    }
    return shown;
}
