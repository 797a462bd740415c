// The inputs of quill-tif's batch form: a folder among them stands for its
// TIFF files (.tif, .tiff, any case) sorted by name, with --recursive those of
// its subfolders too, each mirrored under the output folder; and which inputs
// --skip-existing passes over.
#pragma once

#include <string>
#include <vector>

#include "host/batch/batch.h"

enum InputsOutcome {
    kInputsUsable,     // request->inputs and subfolders filled
    kInputsUsageError, // nothing to convert: *problem says why
    kInputsUnreadable, // no folder could be listed and no file is left: each was noted
};

// Fills request->inputs and request->subfolders from the command's operands:
// a file stays as it is (its outputs go to the output folder itself); a
// folder gives its TIFF files in name order (on Windows without regard to
// case), then, with recursive, each of its subfolders in name order, their
// outputs in the same subfolder of the output folder. Links to folders are not followed, so no walk can loop. A
// folder that gives no file is noted on standard error; one that cannot be
// listed is noted there and in request->unreadFolders, and the rest is taken.
InputsOutcome ExpandBatchInputs(const std::vector<std::string> &operands, bool recursive, BatchRequest *request,
                                std::string *problem);

// True for a name ending in .tif or .tiff, in any case.
bool IsTiffName(const std::string &name);
