// Imports on several threads at once: calls share only the filter's heap and
// the platform layer, so each must give exactly what the same import gives
// alone (result code, bounds, units per inch, every byte of the metafile).
// Also run under ThreadSanitizer (scripts/test.d/50-tsan).
#include <stdint.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/result_codes.h"
#include "host/import/import_file.h"
#include "platform/portable/testing.h"
#include "tests/fixtures/encoders.h"
#include "tests/fixtures/images.h"
#include "tests/fixtures/tiff_writer.h"

namespace {

// Each job is imported once on the main thread to get an expected result, then eight threads
// repeat all the jobs at once and compare every outcome with it. The job list and the expected
// results are filled before the first thread starts and only read afterwards, so they need no
// lock. The threads write only an atomic mismatch count and one string slot each. Live-object
// counts taken between the two passes must be unchanged once the threads have joined.
struct Job {
    std::string name;
    std::string path;
    ImportOptions options;
};

struct Result {
    uint16_t code = 0;
    int32_t bounds[4] = {0, 0, 0, 0};
    uint32_t unitsPerInch = 0;
    std::vector<uint8_t> metafile;
    std::string hostError;
    // The host error is compared too. Expected results hold an empty one, so a host failure on a
    // thread counts as a mismatch.
    bool operator==(const Result &o) const
    {
        return code == o.code && bounds[0] == o.bounds[0] && bounds[1] == o.bounds[1] && bounds[2] == o.bounds[2] &&
               bounds[3] == o.bounds[3] && unitsPerInch == o.unitsPerInch && metafile == o.metafile &&
               hostError == o.hostError;
    }
};

Result Import(const Job &job)
{
    ImportOutcome o = ImportTiffFile(job.path, job.options);
    Result r;
    r.code = o.code;
    for (int i = 0; i < 4; ++i)
        r.bounds[i] = o.bounds[i];
    r.unitsPerInch = o.unitsPerInch;
    r.metafile = std::move(o.metafile);
    r.hostError = o.hostError;
    return r;
}

// Three jobs share each image's path, so threads also read the same file at the same time. The
// files are written here once and not changed later.
std::vector<Job> MakeJobs()
{
    const std::string dir = MakeTempDir("quill_threads");
    struct File {
        const char *name;
        TestImage image;
        uint32_t compression;
        StripEncoder encoder;
        uint32_t rowsPerStrip, predictor;
    };
    const File files[] = {
        {"uncompressed_rgb", MakeTestImage(301, 120, 8, 3, 2, 1), 1, nullptr, 16, 1},
        {"uncompressed_palette8", MakeTestImage(200, 90, 8, 1, 3, 2), 1, nullptr, 0, 1},
        {"lzw_grey8", MakeTestImage(257, 100, 8, 1, 1, 3), 5, EncodeLzw, 20, 1},
        {"lzw_predictor_rgb", MakeTestImage(150, 80, 8, 3, 2, 4), 5, EncodeLzw, 9, 2},
        {"packbits_grey4", MakeTestImage(99, 70, 4, 1, 0, 5), 32773, EncodePackBits, 8, 1},
        {"mh_bilevel", MakeTestImage(640, 60, 1, 1, 0, 6), 2, EncodeModifiedHuffman, 10, 1},
    };
    std::vector<Job> jobs;
    for (const File &f : files) {
        TiffOptions o;
        o.compression = f.compression;
        o.encoder = f.encoder;
        o.rowsPerStrip = f.rowsPerStrip;
        o.predictor = f.predictor;
        std::string path = dir + "/" + f.name + ".tif";
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // function returns one.
        EXPECT_TRUE(WriteFileBytes(path, MakeTiff(f.image, o)));
        ImportOptions unscaled;
        ImportOptions scaled;
        scaled.scale = true;
        scaled.deviceDpiX = 150;
        scaled.deviceDpiY = 100;
        // Copied from scaled, so it keeps 150 by 100 dpi and adds the 8-bit device and the 2/3
        // zoom.
        ImportOptions palette = scaled;
        palette.deviceBits = 8;
        palette.zoomNum = 2;
        palette.zoomDen = 3;
        jobs.push_back({std::string(f.name) + " unscaled", path, unscaled});
        jobs.push_back({std::string(f.name) + " scaled", path, scaled});
        jobs.push_back({std::string(f.name) + " scaled to a palette device", path, palette});
    }
    // A refusal among them: its clean-up runs beside the others' decoding.
    std::string broken = dir + "/broken.tif";
    std::vector<uint8_t> bytes = MakeTiff(MakeTestImage(64, 64, 8, 1, 1, 7), TiffOptions());
    bytes.resize(bytes.size() / 2);
    EXPECT_TRUE(WriteFileBytes(broken, bytes));
    // Must stay last: the test takes the final expected result to be the refused one.
    jobs.push_back({"truncated", broken, ImportOptions()});
    return jobs;
}

TEST(ThreadsImport, ConcurrentImportsGiveTheResultsOfSequentialOnes)
{
    const std::vector<Job> jobs = MakeJobs();
    std::vector<Result> expected;
    for (const Job &job : jobs) {
        expected.push_back(Import(job));
        ASSERT_EQ(expected.back().hostError, "") << job.name;
    }
    EXPECT_EQ(expected.back().code, TIF_ERR_FORMAT);
    // Taken after the sequential pass, so what the first import sets up for good is already
    // counted.
    const int64_t heapBlocks = LiveHeapBlocks(), gdiObjects = LiveGdiObjects(), metafiles = LiveMetafiles(),
                  files = LiveFileHandles(), unknownHandles = UnknownHandleUses(),
                  unknownGdiHandles = UnknownGdiHandleUses();

    const unsigned kThreads = 8, kRounds = 3;
    std::atomic<unsigned> mismatches{0};
    std::vector<std::string> firstMismatch(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop changes it while threads run.
        threads.emplace_back([&, t] {
            // Each thread walks the jobs in its own order.
            for (unsigned round = 0; round < kRounds; ++round) {
                for (size_t i = 0; i < jobs.size(); ++i) {
                    // The stride 2t + 1 runs from 1 to 15. With 19 jobs, a prime number, each
                    // stride reaches every job once a round: thread 1 in round 0 takes 1, 4, 7,
                    // 10, 13, 16, 0, 3 and so on. With 21 jobs its stride of 3 would reach only 7
                    // of them.
                    size_t j = (i * (2 * t + 1) + t + round) % jobs.size();
                    // fetch_add runs only on a mismatch and returns 0 to just one caller, so a
                    // single name is kept in all.
                    if (!(Import(jobs[j]) == expected[j]) && mismatches.fetch_add(1) == 0)
                        firstMismatch[t] = jobs[j].name;
                }
            }
        });
    }
    // Joining comes before the name slots and counts are read, and before any return: destroying a
    // joinable thread ends the process.
    for (std::thread &t : threads)
        t.join();
    std::string names;
    for (const std::string &n : firstMismatch)
        names += n.empty() ? "" : n + "; ";
    EXPECT_EQ(mismatches.load(), 0u) << names;
    EXPECT_EQ(LiveHeapBlocks(), heapBlocks);
    EXPECT_EQ(LiveGdiObjects(), gdiObjects);
    EXPECT_EQ(LiveMetafiles(), metafiles);
    EXPECT_EQ(LiveFileHandles(), files);
    EXPECT_EQ(UnknownHandleUses(), unknownHandles);
    EXPECT_EQ(UnknownGdiHandleUses(), unknownGdiHandles);
}

} // namespace
