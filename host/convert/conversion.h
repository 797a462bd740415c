// One file converted as quill-tif converts it, in either of its forms: the
// import, the placeable WMF, the PNG rendered when asked, and every output put
// in place together or none (WriteOutputFiles). Prints nothing, so that the
// batch form can run it on several threads and report in its own order.
#pragma once

#include <stdint.h>

#include <string>

#include "host/import/import_file.h"
#include "host/convert/file_description.h"

// One file to convert and the outputs to make of it.
struct Conversion {
    std::string input, output, png; // png empty: no PNG; "-": standard output
    ImportOptions options;
    // Nothing stood at the output or the PNG's path when the command looked
    // (CheckOutputPath): each is then put in place only where nothing stands.
    bool outputMissing = false, pngMissing = false;
    // The WMF in the host's form: the filter's metafile exactly as a host gets
    // it. Else in the reader form (host/forms/reader_form.h), which other
    // programs draw right.
    bool hostForm = false;
};

struct ConversionResult {
    ImportOutcome outcome;      // what the import gave (its metafile written to the file, not kept)
    bool plainMetafile = false; // the bounds or units per inch do not fit a placeable header
    // Set when the import succeeded but its outputs were not made: what went
    // wrong, naming the file and its figures ("OUT.png: not rendered: ..."),
    // and the same reason without them, so that files failing alike group.
    std::string failure, failureReason;
    // The host's own reading of why the file was refused, in a user's terms
    // (the system's words for a file that cannot be opened; what the file is,
    // for one the filter refuses); empty when it has nothing to add.
    std::string cause;
    // The host's own reading of the file, made after the import; when the
    // import succeeded and the file holds more images than the one imported,
    // a note that says how many and which.
    FileDescription reading;
    std::string imagesNote;
    // A PNG was asked for, but the picture is empty (its bounds 0 wide or
    // high, as a small image scaled down can be), which no PNG can show: the
    // metafile is written alone, and this says so.
    std::string emptyPictureNote;
    // An interrupt came before the outputs were put in place: none was.
    bool interrupted = false;
    bool Refused() const { return !outcome.hostError.empty() || outcome.code != 0; }
    bool Converted() const { return !Refused() && failure.empty() && !interrupted; }
};

// Renders PNGs up to this many pixels a side.
const uint32_t kMaxPngSide = 16384;

ConversionResult ConvertTiffFile(const Conversion &conversion);

// A refusal as the command words it: "TIF_ERR_FORMAT (5309): REASON", then
// ": CAUSE" when the host's reading gives one.
std::string RefusalWords(uint16_t code, const std::string &cause);

// A note for an unscaled import of a file whose two resolutions differ, which
// comes out stretched (a fax page at 204 x 98 dpi at half its height), with
// the options that keep its proportions; empty when there is nothing to say.
std::string UnequalResolutionNote(const FileDescription &reading, bool moduleHost);
