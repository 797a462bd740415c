// The extended reading only adds: every file that the baseline reading
// imports gives the same result, metafile byte for byte, when the host asks
// for the extension (QUILL_TIF_FLAG_EXTENDED, page 0), in each mode a host
// uses. And a host that does not ask is not read for a page.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/import/import_file.h"
#include "tests/fixtures/corpus.h"
#include "tests/fixtures/hostile.h"
#include "tests/unit/import_harness.h"

namespace {

struct Mode {
    const char *name;
    ImportOptions options;
};

std::vector<Mode> Modes()
{
    std::vector<Mode> modes(5);
    modes[0].name = "unscaled";
    modes[1].name = "scaled";
    modes[1].options.scale = true;
    modes[2].name = "scaled, window, zoom 3/2";
    modes[2].options.scale = modes[2].options.window = true;
    modes[2].options.zoomNum = 3;
    modes[2].options.zoomDen = 2;
    modes[3].name = "palette device";
    modes[3].options.deviceBits = 8;
    modes[4].name = "scaled, 24-bit device at 300 dpi";
    modes[4].options.scale = true;
    modes[4].options.deviceBits = 24;
    modes[4].options.deviceDpiX = modes[4].options.deviceDpiY = 300;
    return modes;
}

std::string WriteCase(const std::string &name, const std::vector<uint8_t> &bytes)
{
    static const std::string dir = MakeTempDir("quill-extended");
    std::string path = dir + "/" + name + ".tif";
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
}

void ExpectSameWithTheExtension(const std::string &path, const ImportOptions &strict)
{
    ImportOptions extended = strict;
    extended.extended = true;
    ImportOutcome a = ImportTiffFile(path, strict);
    ImportOutcome b = ImportTiffFile(path, extended);
    ASSERT_EQ(a.hostError, "");
    ASSERT_EQ(b.hostError, "");
    if (a.code != 0)
        return; // the extension may read what the baseline refuses
    EXPECT_EQ(b.code, 0);
    EXPECT_EQ(std::vector<int32_t>(a.bounds, a.bounds + 4), std::vector<int32_t>(b.bounds, b.bounds + 4));
    EXPECT_EQ(a.unitsPerInch, b.unitsPerInch);
    EXPECT_EQ(a.unscaled, b.unscaled);
    EXPECT_TRUE(a.metafile == b.metafile) << "the metafiles differ";
}

TEST(ExtendedReading, ChangesNothingForAFileTheBaselineImports)
{
    std::vector<Mode> modes = Modes();
    for (const CorpusCase &c : AllCorpusCases()) {
        std::string path = WriteCase(c.name, MakeTiff(c.image, c.options));
        for (const Mode &m : modes) {
            SCOPED_TRACE(c.name + ", " + m.name);
            ExpectSameWithTheExtension(path, m.options);
        }
    }
    for (const HostileShape &h : HostileShapes()) {
        SCOPED_TRACE(h.name);
        ExpectSameWithTheExtension(WriteCase("hostile-" + h.name, h.file), modes[0].options);
    }
}

TEST(ExtendedReading, APageIsReadOnlyWithTheFlag)
{
    // A page number without the flag is not read: the import is the baseline's.
    const CorpusCase c = AllCorpusCases().front();
    std::string path = WriteCase("page-without-flag", MakeTiff(c.image, c.options));
    ImportOptions plain, paged;
    paged.page = 5;
    ImportOutcome a = ImportTiffFile(path, plain);
    ImportOutcome b = ImportTiffFile(path, paged);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(b.code, 0);
    EXPECT_TRUE(a.metafile == b.metafile);
}

} // namespace
