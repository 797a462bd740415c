/*
 * Builds the report's text: each row gets the header's nine columns in the same order, and its
 * free text is escaped so it cannot split a column.
 */
#include "host/batch/batch_report.h"

#include <stdio.h>

#include "core/result_codes.h"

std::string ReportField(const std::string &text)
{
    std::string out;
    for (char c : text) {
        // Unsigned, so that UTF-8 bytes of 0x80 and up are not negative and taken for control
        // characters.
        const unsigned char u = (unsigned char)c;
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (u < 0x20 || u == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
#ifndef _WIN32
        } else if (c == '\\') {
            out += "\\\\";
#endif
        } else {
            out += c;
        }
    }
    return out;
}

std::string ReportHeader() { return "input\tresult\tcode\tname\tcause\twmf\tpng\tbounds\tunitsPerInch\n"; }

std::string ReportLine(const ReportRow &row)
{
    std::string line = ReportField(row.input) + "\t" + row.result + "\t";
    if (row.hasCode) {
        const char *name = ResultCodeName(row.code);
        line += std::to_string(row.code) + "\t" + (name ? name : "unknown result code");
    } else {
        // With the tab before the cause this leaves code and name empty, so later columns stay in
        // place.
        line += "\t";
    }
    line += "\t" + ReportField(row.cause) + "\t" + ReportField(row.wmf) + "\t" + ReportField(row.png) + "\t";
    if (row.hasPicture) {
        for (int i = 0; i < 4; ++i)
            line += (i ? " " : "") + std::to_string(row.bounds[i]);
        line += "\t" + std::to_string(row.unitsPerInch);
    } else {
        // Bounds and unitsPerInch both stay empty, not 0.
        line += "\t";
    }
    return line + "\n";
}
