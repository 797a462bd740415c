// The batch form's report (--report): one tab-separated line per input, in
// input order, under a header line, so that every file's fate can be read by
// a person or a program after a run however many files it had.
#pragma once

#include <stdint.h>

#include <string>

struct ReportRow {
    std::string input;
    const char *result = "converted"; // "converted", "refused", "not written" or "skipped"
    bool hasCode = false;             // the filter's result code is known
    uint16_t code = 0;
    std::string cause;                // why it was refused, not written or skipped
    std::string wmf, png;             // the outputs written
    bool hasPicture = false;          // the import succeeded: bounds and units per inch
    int32_t bounds[4] = {0, 0, 0, 0};
    uint32_t unitsPerInch = 0;
};

// The header line, ending in a newline.
std::string ReportHeader();

// One input's line, ending in a newline.
std::string ReportLine(const ReportRow &row);

// A field with every tab, line end, other control character and (except on
// Windows, where it is the path separator and names hold no control
// characters) backslash escaped as \t, \n, \r, \xHH and \\, so that a field
// never holds a tab or a line end.
std::string ReportField(const std::string &text);
