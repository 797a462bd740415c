// Text work on the command's arguments (argument_text.cpp): pure functions
// of their arguments.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// A whole decimal number in min..max.
bool ParseNumber(const std::string &text, uint32_t min, uint32_t max, uint32_t *out);

// Two numbers separated by sep; the second may be left out when optional.
bool ParsePair(const std::string &text, char sep, bool secondOptional, uint32_t min, uint32_t max, uint32_t *a,
               uint32_t *b);

// The number of single-character edits (Levenshtein) that make a into b.
size_t EditDistance(const std::string &a, const std::string &b);

// True for a name ending .png, in any case.
bool IsPngName(const std::string &name);

// The PNG beside a WMF: NAME.png in the WMF's folder (OUT.wmf -> OUT.png).
std::string PngBeside(const std::string &wmf);
