// Pure handling of path strings (UTF-8) under either system's rules: the last
// component, the NAME of NAME.ext, joining a folder and a name, the shell
// wildcards * and ?, and a name as a line for a person shows it. Nothing here
// touches the file system.
#pragma once

#include <string>

// '/' separates components natively; on Windows '\' does too, and a drive's
// colon ends the drive ("C:page.tif" is page.tif in C:'s current folder).
enum PathStyle { kPosixPaths, kWindowsPaths };
#ifdef _WIN32
const PathStyle kHostPathStyle = kWindowsPaths;
#else
const PathStyle kHostPathStyle = kPosixPaths;
#endif

// Where the last component of path begins: path.size() when it ends with a
// separator (or is a bare drive).
size_t FileNameStart(const std::string &path, PathStyle style);

// NAME of FOLDER/NAME.ext (everything before the last dot; a name whose only
// dot leads keeps it); empty when the path names no file ("dir/", ".", "..").
std::string OutputStem(const std::string &path, PathStyle style);

// dir and name with one separator between them ('\' on Windows), none when dir
// already ends with one or is a bare drive.
std::string JoinPath(const std::string &dir, const std::string &name, PathStyle style);

bool HasWildcard(const std::string &text);

// True when name matches pattern as a shell matches a file name: * any run of
// characters, ? exactly one character (a whole UTF-8 sequence), anything else
// itself. Case counts: callers that compare without regard to case fold both.
bool MatchesWildcard(const std::string &pattern, const std::string &name);

// text with each control character (C0 below 0x20 with ESC, DEL 0x7F, and
// C1: U+0080..U+009F in UTF-8, or a byte 0x80..0x9F that is no part of a
// UTF-8 character) shown as '?', so that a name with a line end or an escape
// in it can neither break the layout of a line nor forge one (as ls shows
// such names on a terminal); the
// report escapes them instead (ReportField), so that a program can read them
// back.
std::string PrintableName(const std::string &text);
