// Text work on the command's arguments: numbers in a range, pairs of them,
// how far one option name is from another, PNG names. Pure functions of
// their arguments; nothing here touches a file.
#include "host/command/argument_text.h"

#include <algorithm>
#include <vector>

#include "host/system/path_names.h"

// A whole decimal number in min..max.
bool ParseNumber(const std::string &text, uint32_t min, uint32_t max, uint32_t *out)
{
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (uint64_t)(c - '0');
    }
    if (v < min || v > max)
        return false;
    *out = (uint32_t)v;
    return true;
}

// Two numbers separated by sep; the second may be left out when optional.
bool ParsePair(const std::string &text, char sep, bool secondOptional, uint32_t min, uint32_t max, uint32_t *a,
               uint32_t *b)
{
    size_t at = text.find(sep);
    if (at == std::string::npos) {
        if (!secondOptional || !ParseNumber(text, min, max, a))
            return false;
        *b = *a;
        return true;
    }
    return ParseNumber(text.substr(0, at), min, max, a) && ParseNumber(text.substr(at + 1), min, max, b);
}

// The number of single-character edits (Levenshtein) that make a into b.
size_t EditDistance(const std::string &a, const std::string &b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min(std::min(row[j] + 1, row[j - 1] + 1), diagonal + (a[i - 1] == b[j - 1] ? 0 : 1));
            diagonal = up;
        }
    }
    return row[b.size()];
}

// True for a name ending .png, in any case.
bool IsPngName(const std::string &name)
{
    if (name.size() <= 4)
        return false;
    std::string end = name.substr(name.size() - 4);
    for (char &c : end)
        c = c >= 'A' && c <= 'Z' ? (char)(c + 32) : c;
    return end == ".png";
}

// The PNG beside a WMF: NAME.png in the WMF's folder.
std::string PngBeside(const std::string &wmf)
{
    const size_t start = FileNameStart(wmf, kHostPathStyle);
    const size_t dot = wmf.rfind('.');
    return (dot != std::string::npos && dot > start ? wmf.substr(0, dot) : wmf) + ".png";
}
