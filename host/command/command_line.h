// How the command gets its arguments from the system. The command itself
// (main.cpp) runs on UTF-8 arguments: natively main's, which the shell has
// already expanded; on Windows wmain's wide arguments in UTF-8, and the file
// operands' wildcards expanded by the program, as Windows shells leave them
// to it (command_line_native.cpp, command_line_windows.cpp).
#pragma once

#include <string>
#include <vector>

// The command on UTF-8 arguments; its exit status.
int QuillTifMain(int argc, char **argv);

// The file operands with their wildcards expanded: natively as they are. On
// Windows * and ? in an operand's last component stand for the names of that
// folder they match, without regard to case, sorted; "." and "..", hidden and
// system files are left out, and a pattern that matches nothing stays as it
// is (and is then refused as missing). A wildcard in a folder's name is not
// expanded.
std::vector<std::string> ExpandFileOperands(const std::vector<std::string> &operands);
