// What stands at an output's path before a command does any work, so that a
// slip (a second scan named as the output, a folder, a PNG's name given to the
// metafile) is bad usage and loses nothing, and so that an output whose path
// was free is never put in place over a file that appeared later.
#pragma once

#include <string>

// What a command's output is: a metafile, or a PNG picture.
enum OutputKind { kMetafileOutput, kPngOutput };

// What the command finds at an output's path before any work.
struct OutputCheck {
    // Bad usage, naming the path: a folder; a name of another kind of
    // picture; a name ending .tif or .tiff, or a file there that is not of the
    // output's kind (its first bytes), unless force. Empty when it may be
    // written. An empty file, a device, a FIFO and "-" are written as asked.
    std::string problem;
    bool missing = false; // nothing stood there (OutputFile::onlyIfMissing)
};
OutputCheck CheckOutputPath(const std::string &path, OutputKind kind, bool force);
