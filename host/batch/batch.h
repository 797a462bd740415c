// quill-tif's batch form: many TIFF files imported on several threads into one
// output folder, each input IN/NAME.tif becoming DIR/NAME.wmf (and DIR/NAME.png),
// with a progress line on a terminal and a summary grouped by result code.
#pragma once

#include <string>
#include <vector>

#include "host/import/import_file.h"

struct BatchRequest {
    std::vector<std::string> inputs;
    // For each input, the folder under outDir its outputs go to ("" for outDir
    // itself; a subfolder mirrored from a folder input with --recursive).
    std::vector<std::string> subfolders;
    std::string outDir;
    ImportOptions options; // the same for every file
    bool hostForm = false; // the WMFs in the host's form (Conversion::hostForm)
    bool png = false;      // also DIR/NAME.png
    unsigned jobs = 0;     // files imported at once; 0: one per processor
    bool quiet = false;    // no progress line even on a terminal
    bool skipExisting = false; // pass over inputs whose outputs all exist
    bool force = false;    // outputs may replace files that are not metafiles (PNGs)
    std::string report;    // the report's file; "-": standard output; empty: none
    // Folders among the inputs (or below them, with --recursive) that could
    // not be listed, each with the system's words; their files are left out
    // and the run fails (ExpandBatchInputs).
    std::vector<std::string> unreadFolders;
    // For each input, whether nothing stood at its WMF and its PNG when the
    // run looked (BatchUsageProblem): such an output is put in place only
    // where nothing stands yet.
    std::vector<char> wmfMissing, pngMissing;
    // --all-pages: each image of an input of several is an output of its own,
    // DIR/NAME-pK.wmf; images holds each input's count (CountBatchPages).
    bool allPages = false;
    std::vector<uint32_t> images;
};

// For --all-pages: the images of each input, as the import with the request's
// options counts them (0 for a file it cannot read). The filter must be loaded.
void CountBatchPages(BatchRequest *request);

// What makes the request unusable before any work starts (an input without a
// file name, two inputs giving one output name in one output folder, with
// --all-pages NAME-pK among them, an output that is an input or that
// CheckOutputPath refuses); empty when there is nothing. Fills
// request->wmfMissing and pngMissing, one of each for every output (an input,
// or with --all-pages each page of one).
std::string BatchUsageProblem(BatchRequest *request);

// Imports every input and writes its outputs, prints the summary on standard
// output (standard error when the report goes to standard output), writes
// the report, and returns the exit status: 0 when every file was converted or
// skipped, 1 when any was refused or not written, a folder among the inputs
// could not be read, or an output folder or the report cannot be had (the
// last two before the first file), 130 (kExitInterrupted) when an interrupt stopped it
// (host/outputs/interrupt.h).
int RunBatch(const BatchRequest &request);
