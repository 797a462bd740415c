// Work of the filter's own that no platform call shows, counted process-wide so
// that tests, fuzzers and benchmarks can bound an import by what its file
// holds. The filter only adds; reading a count costs an import nothing.
#pragma once

#include <stdint.h>

enum WorkTally {
    kTallyReadPlanSteps,     // uncompressed strips: strips the read-ahead's planner looks at
    kTallyDirectoryEntries,  // directory entries parsed, every directory of the walk
    kTallyCodedBytes,        // run-length strips: coded bytes the row decoders went over, failed attempts included
    kTallyRowPixels,         // run-length strips: pixels of the rows they completed
    kWorkTallies,
};

// Adds n to one count; safe from any thread.
void AddToTally(WorkTally which, uint64_t n);
// The count so far (take the difference of two readings).
int64_t TallyCount(WorkTally which);
