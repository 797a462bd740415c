// Hostile shapes (tests/fixtures/hostile.h): each import meets the bound its
// shape states, in the work the portable layer counts: bytes read through
// ReadFile, bytes recorded into the metafile, pixels the GDI moved, and the
// peak of bytes live on the heaps; and the coded bytes the run-length rows
// went over.
#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "core/result_codes.h"
#include "decode/run_length.h"
#include "host/import_file.h"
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

        const int64_t blocks = LiveHeapBlocks();
        ResetPeakHeapBytes();
        const int64_t live = PeakHeapBytes();
        const WorkCounts before = CurrentWorkCounts();
        const int64_t codedBefore = RunLengthCodedBytes();
        const auto start = std::chrono::steady_clock::now();
        ImportOutcome o = ImportTiffFile(path, options);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const WorkCounts work = WorkCountsSince(before);
        const int64_t coded = RunLengthCodedBytes() - codedBefore;
        const int64_t peak = PeakHeapBytes() - live;
        EXPECT_EQ(o.hostError, "");
        EXPECT_EQ(LiveHeapBlocks(), blocks);
        EXPECT_EQ(o.code, s.code) << ResultCodeName(o.code);

        const double f = (double)s.file.size(), image = (double)s.imagePixels;
        const double drawn = (double)(o.bounds[2] - o.bounds[0]) * (double)(o.bounds[3] - o.bounds[1]);
        const double readBound = s.bound.readPerFileByte * f + s.bound.readPerImagePixel * image + kBoundSlack;
        const double peakBound = (double)s.bandBytes + s.bound.peakPerFileByte * f + kPeakSlack;
        const double codedBound = 3 * f + 2 * image + kBoundSlack + 50000;
        printf("[ hostile ] %-36s %8zu B  %-14s reads %6lld, read %10lld B (bound %10.0f), coded %10lld B "
               "(bound %10.0f), metafile %9lld B, GDI %9lld px, peak %10lld B (bound %10.0f), %6.3f s\n",
               s.name.c_str(), s.file.size(), ResultCodeName(o.code), (long long)work.fileReads,
               (long long)work.fileBytesRead, readBound, (long long)coded, codedBound, (long long)work.metafileBytes,
               (long long)work.gdiPixels, (long long)peak, peakBound, took.count());
        EXPECT_LE((double)work.fileBytesRead, readBound);
        EXPECT_LE((double)coded, codedBound);
        EXPECT_LE((double)work.metafileBytes, 4 * drawn + kBoundSlack);
        EXPECT_LE((double)work.gdiPixels, 2 * (drawn + image) + kBoundSlack);
        EXPECT_LE((double)peak, peakBound);
    }
}

} // namespace
