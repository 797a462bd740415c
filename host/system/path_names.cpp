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

std::string PrintableName(const std::string &text)
{
    std::string shown = text;
    for (char &c : shown)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            c = '?';
    return shown;
}
