/*
 * Hands the arguments on unchanged; no wildcard is expanded here.
 */
#include "host/command/command_line.h"

int main(int argc, char **argv) { return QuillTifMain(argc, argv); }

std::vector<std::string> ExpandFileOperands(const std::vector<std::string> &operands) { return operands; }
