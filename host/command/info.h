// quill-tif --info: what each file is and what importing it would give, with
// nothing written.
#pragma once

#include <string>
#include <vector>

#include "host/import/import_file.h"

// What follows the note on a file of several images: how the command gets
// the others ("; --page N imports image N, ...").
std::string OtherPagesHint(const ImportOptions &options);

// Prints a block for each file on standard output and returns the exit
// status: 0 when every file imports, 1 when any is refused.
int RunInfo(const std::vector<std::string> &files, const ImportOptions &options);
