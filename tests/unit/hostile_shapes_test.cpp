// Hostile shapes (tests/fixtures/hostile.h): each import meets the bound its
// shape states, in the work the portable layer counts: bytes read through
// ReadFile, bytes recorded into the metafile, pixels the GDI moved, the peak
// of bytes live on the heaps, and the filter's own tallies: strips the
// uncompressed read-ahead's planner looked at, directory entries parsed and
// coded bytes the run-length rows went over.
#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "core/result_codes.h"
#include "core/work_tally.h"
#include "host/import/import_file.h"
#include "platform/portable/testing.h"
#include "tests/fixtures/hostile.h"
#include "tests/fixtures/tiff_writer.h"

namespace {

TEST(HostileShapes, EachImportStaysWithinItsCountedBound)
{
    const std::string dir = MakeTempDir("quill_hostile");
    ImportTiffFile(dir + "/none.tif", ImportOptions()); // loads the filter before anything is counted
    for (const HostileShape &s : HostileShapes()) {
        SCOPED_TRACE(s.name + ": " + s.what);
        const std::string path = dir + "/" + s.name + ".tif";
        ASSERT_TRUE(WriteFileBytes(path, s.file));
        ImportOptions options;
        options.scale = s.scale;
        options.extended = s.extended;

        const int64_t blocks = LiveHeapBlocks();
        ResetPeakHeapBytes();
        const int64_t live = PeakHeapBytes();
        const WorkCounts before = CurrentWorkCounts();
        const int64_t planBefore = TallyCount(kTallyReadPlanSteps);
        const int64_t entriesBefore = TallyCount(kTallyDirectoryEntries);
        const int64_t codedBefore = TallyCount(kTallyCodedBytes);
        const auto start = std::chrono::steady_clock::now();
        ImportOutcome o = ImportTiffFile(path, options);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const WorkCounts work = WorkCountsSince(before);
        const int64_t planSteps = TallyCount(kTallyReadPlanSteps) - planBefore;
        const int64_t entries = TallyCount(kTallyDirectoryEntries) - entriesBefore;
        const int64_t coded = TallyCount(kTallyCodedBytes) - codedBefore;
        const int64_t peak = PeakHeapBytes() - live;
        EXPECT_EQ(o.hostError, "");
        EXPECT_EQ(LiveHeapBlocks(), blocks);
        EXPECT_EQ(o.code, s.code) << ResultCodeName(o.code);

        const double f = (double)s.file.size(), image = (double)s.imagePixels;
        const double drawn = (double)(o.bounds[2] - o.bounds[0]) * (double)(o.bounds[3] - o.bounds[1]);
        const double readBound = s.bound.readPerFileByte * f + s.bound.readPerImagePixel * image + kBoundSlack;
        const double peakBound = (double)s.bandBytes + s.bound.peakPerFileByte * f + kPeakSlack;
        // A scaled attempt that fails is repeated unscaled: each attempt has its own allowance.
        const double attempts = s.scale ? 2 : 1;
        const double codedBound = attempts * (3 * f + 2 * image + kBoundSlack + 50000);
        printf("[ hostile ] %-36s %8zu B  %-14s reads %6lld, read %10lld B (bound %10.0f), coded %10lld B "
               "(bound %10.0f), metafile %9lld B, GDI %9lld px, peak %10lld B (bound %10.0f), plan steps %8lld, "
               "entries %8lld, %6.3f s\n",
               s.name.c_str(), s.file.size(), ResultCodeName(o.code), (long long)work.fileReads,
               (long long)work.fileBytesRead, readBound, (long long)coded, codedBound, (long long)work.metafileBytes,
               (long long)work.gdiPixels, (long long)peak, peakBound, (long long)planSteps, (long long)entries,
               took.count());
        EXPECT_LE((double)work.fileBytesRead, readBound);
        EXPECT_LE((double)coded, codedBound);
        EXPECT_LE((double)work.metafileBytes, 4 * drawn + kBoundSlack);
        EXPECT_LE((double)work.gdiPixels, 2 * (drawn + image) + kBoundSlack);
        EXPECT_LE((double)peak, peakBound);
        EXPECT_LE((double)planSteps, attempts * 2 * image);
        EXPECT_LE(12 * (double)entries, attempts * f);
    }
}

} // namespace
