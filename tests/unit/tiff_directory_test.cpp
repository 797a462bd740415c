// The TIFF header, the directory chain and the choice of the image: refusals in
// their order, passed-over directories and their arrays, defaults and derived
// values, chains that loop or run long, offsets no seek can reach.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/result_codes.h"
#include "core/work_tally.h"
#include "filter/filter.h"
#include "platform/portable/testing.h"
#include "tests/fixtures/filter_setup.h"
#include "tests/fixtures/hostile.h"
#include "tests/fixtures/tiff_writer.h"
#include "tests/unit/tiff_file_test.h"
#include "tiff/directory.h"
#include "tiff/file_io.h"

namespace {

// Compares result codes by name, so a failed expectation prints the symbol and not a bare number.
// ResultCodeName may return null for a code it has no name for; the number then stands in, because
// a std::string must not be built from a null pointer.
std::string CodeName(uint16_t rc)
{
    const char *name = ResultCodeName(rc);
    return name ? name : std::to_string(rc);
}

// The entries of a plain 8-bit grey image of width x length in one strip.
TiffWriter &Image(TiffWriter &w, uint32_t width = 4, uint32_t length = 2)
{
    // Adds to the directory that is open, so the caller calls Dir() first, as in Image(w.Dir()).
    // Returning w lets a case chain further tags onto the plain image.
    w.Long(256, width).Long(257, length).Short(258, 8);
    // The strip holds 16 bytes whatever the width and length: enough for the default 4 x 2 image,
    // more or less than other sizes need. The walk takes the directory's word for the strip, so
    // these tests don't depend on its size.
    w.Strips({std::vector<uint8_t>(16, 0x5A)});
    return w;
}

// Open() and Close() come from the base fixture. Tests that go through Select() read the outcome
// from ctx_ afterwards; those that must set fields before the walk call Open() themselves and pass
// its context on.
class TiffDirectoryTest : public TiffFileTest {
protected:
    uint16_t Select(const std::vector<uint8_t> &bytes) { return SelectImageDirectory(Open(bytes)); }
};

// Takes ints so that characters and numbers mix in one list, and keeps the low 8 bits of each.
std::vector<uint8_t> Bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back((uint8_t)b);
    return out;
}

} // namespace

// Several files carry two faults, and the expected code tells which is found first: version 43
// comes with a first offset of 0, yet the version is what is reported.
TEST_F(TiffDirectoryTest, HeaderRefusalsInTheirOrder)
{
    // The file with first offset 7 is 10 bytes long, so a count could be read there (bytes 0 and
    // 1, that is 256); the refusal must come from the lower bound of 8. After "MM" the bytes 42, 0
    // read as 0x2A00, which is not 42. With 9 bytes in the file, the count at offset 8 has one of
    // its two bytes.
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        uint16_t rc;
    } cases[] = {
        {"empty file", {}, TIF_ERR_FORMAT},
        {"7 bytes", Bytes({'I', 'I', 42, 0, 8, 0, 0}), TIF_ERR_FORMAT},
        {"no byte-order mark", Bytes({'I', 'M', 42, 0, 8, 0, 0, 0}), TIF_ERR_NOT_TIFF},
        {"version 43 before a bad offset", Bytes({'I', 'I', 43, 0, 0, 0, 0, 0}), TIF_ERR_VERSION},
        {"big-endian version read big-endian", Bytes({'M', 'M', 42, 0, 0, 0, 0, 8}), TIF_ERR_VERSION},
        {"first offset 7", Bytes({'I', 'I', 42, 0, 7, 0, 0, 0, 1, 0}), TIF_ERR_FORMAT},
        {"first offset 2^31", Bytes({'M', 'M', 0, 42, 0x80, 0, 0, 0}), TIF_ERR_FORMAT},
        {"first offset 2^32-1", Bytes({'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0xFF}), TIF_ERR_FORMAT},
        {"offset beyond the file", Bytes({'I', 'I', 42, 0, 100, 0, 0, 0}), TIF_ERR_FORMAT},
        {"count cut short", Bytes({'I', 'I', 42, 0, 8, 0, 0, 0, 1}), TIF_ERR_FORMAT},
        {"count 0", Bytes({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0}), TIF_ERR_FORMAT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Holds a value beforehand, so the comparison below shows that the call itself stores the
        // code; the returned count of 0 does not tell why it failed.
        uint16_t rc = 1;
        EXPECT_EQ(ReadTiffHeader(Open(c.file), &rc), 0);
        EXPECT_EQ(CodeName(rc), CodeName(c.rc));
        // The file is opened afresh because the first call has moved the read position. The walk
        // has to hand on the header's code unchanged.
        EXPECT_EQ(CodeName(SelectImageDirectory(Open(c.file))), CodeName(c.rc));
    }
}

TEST_F(TiffDirectoryTest, HeaderInBothByteOrdersLeavesTheFileAtTheFirstEntry)
{
    for (ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
        SCOPED_TRACE(order == ByteOrder::kBig ? "MM" : "II");
        TiffWriter w(order);
        // The three entries give the count that ReadTiffHeader must return; their tags and values
        // play no part, as it stops before the first of them.
        w.Dir().Short(305, 1).Short(306, 2).Short(307, 3);
        ImportContext *ctx = Open(w.Build());
        // Neither 0 nor 1, so both byte orders show that the header read sets the flag and doesn't
        // rely on what the context held.
        ctx->bigEndian = 7;
        uint16_t rc = 1;
        EXPECT_EQ(ReadTiffHeader(ctx, &rc), 3);
        EXPECT_EQ(rc, TIF_OK);
        EXPECT_EQ(ctx->bigEndian, order == ByteOrder::kBig ? 1u : 0u);
        // The position is part of the contract: whoever parses the entries goes on from here
        // without a seek of its own. The count's two bytes at offset 8 have been consumed, which
        // gives 10.
        uint32_t at = 0;
        ASSERT_TRUE(TellPosition(ctx, &at));
        EXPECT_EQ(at, 8u + 2u); // the directory straight after the header
    }
}

// A returned count of 0 has two meanings, the proper end of the chain and a failure, and rc alone
// tells them apart: TIF_OK for a link of 0, TIF_ERR_FORMAT for a link that can't be followed or
// read.
TEST_F(TiffDirectoryTest, NextDirectoryLinks)
{
    // Directory 0 at 8 with one entry: its link lies at 8 + 2 + 12 = 22.
    struct Case {
        const char *name;
        uint32_t link; // the link of directory 0; kNatural: the writer's own
        bool cut;      // file ends inside the link
        uint16_t count;
        uint16_t rc;
    };
    // A marker and not an offset: a case with this value keeps the link that the writer computes,
    // so the table can't test a real link of 1.
    const uint32_t kNatural = 1;
    Case cases[] = {
        {"end of chain", 0, false, 0, TIF_OK},
        {"link to the second directory", kNatural, false, 2, TIF_OK},
        {"link of 2^31", 0x80000000u, false, 0, TIF_ERR_FORMAT},
        {"link beyond the file", 5000, false, 0, TIF_ERR_FORMAT},
        {"link cut short", 0, true, 0, TIF_ERR_FORMAT},
        // No lower bound: offset 2 reads the version word 42 as a count.
        {"link below 8", 2, false, 42, TIF_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffWriter w;
        w.Dir().Short(305, 1);
        if (c.link != kNatural)
            w.NextDirectoryOffset(c.link);
        // The second directory is written in each case, but only the natural link leads to it. Its
        // two entries set its count apart from the first directory's 1.
        w.Dir().Short(305, 1).Short(306, 1);
        std::vector<uint8_t> file = w.Build();
        // The link takes bytes 22 to 25, so a length of 24 leaves half of it. The header and the
        // first directory's count stay whole, and ReadTiffHeader below still succeeds.
        if (c.cut)
            file.resize(24);
        ImportContext *ctx = Open(file);
        uint16_t rc = 1;
        ASSERT_EQ(ReadTiffHeader(ctx, &rc), 1);
        // ReadNextDirectory reads the link at the current position. The seek goes past the 12-byte
        // entry, to where parsing the entries would have left the file.
        ASSERT_TRUE(SeekTo(ctx, 22));
        EXPECT_EQ(ReadNextDirectory(ctx, &rc), c.count);
        EXPECT_EQ(CodeName(rc), CodeName(c.rc));
        if (c.count == 2) {
            uint32_t at = 0;
            ASSERT_TRUE(TellPosition(ctx, &at));
            // As after the header, the file is left behind the two count bytes, at the first entry
            // of the new directory.
            EXPECT_EQ(at, w.DirectoryOffset(1) + 2);
        }
    }
}

TEST_F(TiffDirectoryTest, AcceptedImageInBothByteOrders)
{
    for (ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
        SCOPED_TRACE(order == ByteOrder::kBig ? "MM" : "II");
        TiffWriter w(order);
        // Width is stored as a LONG and length as a SHORT, so both types are covered. Three
        // samples of 8 bits make 24 bits a pixel, a row takes 5 * 24 / 8 = 15 bytes, and the 3
        // rows take the 45 bytes of the strip below.
        w.Dir().Long(256, 5).Short(257, 3).Shorts(258, {8, 8, 8}).Short(262, 2).Short(277, 3);
        w.Strips({std::vector<uint8_t>(45, 1)});
        std::vector<uint8_t> file = w.Build();
        ImportContext *ctx = Open(file);
        // Fields the walk must not touch.
        ctx->options = 3;
        ctx->zoomNum = 7;
        ctx->devBitsPerPixel = 24;
        ASSERT_EQ(CodeName(SelectImageDirectory(ctx)), "TIF_OK");
        EXPECT_EQ(ctx->bigEndian, order == ByteOrder::kBig ? 1u : 0u);
        EXPECT_EQ(ctx->imageWidth, 5u);
        EXPECT_EQ(ctx->imageLength, 3u);
        EXPECT_EQ(ctx->bitsPerPixel, 24u);
        EXPECT_EQ(ctx->rowBytes, 15u);
        // The directory has no RowsPerStrip here; the single strip covers the image, so the value
        // becomes the image length.
        EXPECT_EQ(ctx->rowsPerStrip, 3u);
        EXPECT_EQ(ctx->photometric, 2u);
        // From here to yDpi the expected values are defaults, as the directory gives none of these
        // tags.
        EXPECT_EQ(ctx->compression, 1u);
        EXPECT_EQ(ctx->predictor, 1u);
        EXPECT_EQ(ctx->orientation, 1u);
        EXPECT_EQ(ctx->grayResponseUnit, 2u);
        EXPECT_EQ(ctx->xDpi, 300u);
        EXPECT_EQ(ctx->yDpi, 300u);
        ASSERT_EQ(ctx->stripCount, 1u);
        ASSERT_NE(ctx->stripOffsets, nullptr);
        ASSERT_NE(ctx->stripByteCounts, nullptr);
        EXPECT_EQ(ctx->stripByteCountsCount, 1u);
        EXPECT_EQ(ctx->stripByteCounts[0], 45u);
        // Allows a strip that ends exactly at the end of the file: offset + 45 may equal the size
        // but not exceed it.
        ASSERT_LT(ctx->stripOffsets[0] + 45, file.size() + 1);
        // Follows the offset into the file: the first byte there must be the 1 with which the
        // strip was filled, so the offset was read in the right byte order.
        EXPECT_EQ(file[ctx->stripOffsets[0]], 1);
        EXPECT_EQ(ctx->options, 3u);
        EXPECT_EQ(ctx->zoomNum, 7u);
        EXPECT_EQ(ctx->devBitsPerPixel, 24u);
    }
}

TEST_F(TiffDirectoryTest, PassedOverDirectoriesAndTheirArraysAreReleased)
{
    // Each mark makes a directory one to pass over by a different route: bits 1 and 4 of tag 254,
    // alone and together, the value 2 of tag 255, and the mask value of tag 262.
    struct Case {
        const char *name;
        std::function<void(TiffWriter &)> mark;
    } cases[] = {
        {"NewSubfileType 1 (reduced resolution)", [](TiffWriter &w) { w.Long(254, 1); }},
        {"NewSubfileType 4 (transparency mask)", [](TiffWriter &w) { w.Long(254, 4); }},
        {"NewSubfileType 5", [](TiffWriter &w) { w.Long(254, 5); }},
        {"SubfileType 2", [](TiffWriter &w) { w.Short(255, 2); }},
        {"PhotometricInterpretation 4", [](TiffWriter &w) { w.Short(262, 4); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffWriter w(ByteOrder::kBig);
        w.Dir();
        c.mark(w);
        // The passed-over directory holds every kind of array.
        w.Long(256, 9).Long(257, 9).Short(258, 4).Shorts(291, {1, 2, 3}).Shorts(301, {4, 5, 6});
        // The colour map has 3 * 2^4 = 48 values, matching the 4-bit depth set above. RowsPerStrip
        // 1 differs from what the second directory derives, so a value left over would show.
        w.Shorts(320, std::vector<uint32_t>(48, 7)).Short(278, 1);
        w.Strips({std::vector<uint8_t>(5, 0), std::vector<uint8_t>(5, 0)});
        w.Dir();
        Image(w, 6, 2);
        std::vector<uint8_t> file = w.Build();

        // Taken after the writer and the file have been built, so their blocks count on both sides
        // of the differences below.
        int64_t before = LiveHeapBlocks();
        ImportContext *ctx = Open(file);
        ASSERT_EQ(CodeName(SelectImageDirectory(ctx)), "TIF_OK");
        // Nothing of the first directory remains: only the chosen image's two arrays live.
        EXPECT_EQ(LiveHeapBlocks() - before, 2);
        // The scalar fields must start afresh as well. The first directory set width 9, depth 4
        // and RowsPerStrip 1; the second gives 6 and 8, and its missing RowsPerStrip must come out
        // as its own length, 2.
        EXPECT_EQ(ctx->imageWidth, 6u);
        EXPECT_EQ(ctx->bitsPerPixel, 8u);
        EXPECT_EQ(ctx->photometric, 0u);
        EXPECT_EQ(ctx->rowsPerStrip, 2u);
        EXPECT_EQ(ctx->stripCount, 1u);
        EXPECT_EQ(ctx->grayResponseCurve, nullptr);
        EXPECT_EQ(ctx->transferFunction, nullptr);
        EXPECT_EQ(ctx->colorMap, nullptr);
        EXPECT_EQ(ctx->colorMapCount, 0u);
        // Close() must release the two arrays that the chosen image still holds, which brings the
        // count back to where it began.
        Close();
        EXPECT_EQ(LiveHeapBlocks(), before);
    }
}

// A document of three pages (widths 11, 12, 13), a reduced-resolution copy
// after the first and a transparency mask after the second; each directory's
// marking as the writers make it.
static std::vector<uint8_t> ThreePageDocument(bool subfileType)
{
    TiffWriter w;
    auto page = [&](uint32_t width) {
        w.Dir();
        // Tag 255 with 3 and tag 254 with bit 2 are the two ways to mark a page. The copy and the
        // mask further down use tag 254 in both forms of the document.
        if (subfileType)
            w.Short(255, 3);
        else
            w.Long(254, 2);
        Image(w, width, 2);
    };
    // The chain holds five directories with widths 11, 5, 12, 6, 13. Page numbers count the pages
    // alone, so pages 0, 1 and 2 are directories 1, 3 and 5, and the widths tell which one was
    // chosen.
    page(11);
    w.Dir().Long(254, 3); // a reduced-resolution copy of a page: not a page
    Image(w, 5, 1);
    page(12);
    w.Dir().Long(254, 6); // a mask of a page
    Image(w, 6, 1);
    page(13);
    return w.Build();
}

// Without the flag the first page-marked directory ends the walk with a refusal. With it,
// ctx->page picks a page counted from 0, and a directory whose page bit is joined by the
// reduced-resolution or mask bit is not counted.
TEST_F(TiffDirectoryTest, PagesAreReadOnlyWithTheExtendedReading)
{
    // A width of 0 marks a case that must be refused. Page 0xFFFFFFFF tries the largest index
    // there is, where adding 1 in 32 bits would give 0 and could match the first page.
    struct Case {
        const char *name;
        bool subfileType, extended;
        uint32_t page;
        const char *code;
        uint32_t width;
    } cases[] = {
        {"NewSubfileType 2 without the extension", false, false, 0, "TIF_ERR_FORMAT", 0},
        {"SubfileType 3 without the extension", true, false, 0, "TIF_ERR_FORMAT", 0},
        {"the first page", false, true, 0, "TIF_OK", 11},
        {"the second page, past a reduced copy", false, true, 1, "TIF_OK", 12},
        {"the third page, past a mask", false, true, 2, "TIF_OK", 13},
        {"a page past the last", false, true, 3, "TIF_ERR_FORMAT", 0},
        {"a page far past the last", false, true, 0xFFFFFFFFu, "TIF_ERR_FORMAT", 0},
        {"SubfileType 3, the third page", true, true, 2, "TIF_OK", 13},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int64_t before = LiveHeapBlocks();
        ImportContext *ctx = Open(ThreePageDocument(c.subfileType));
        // Both fields steer the walk, so they are set between Open() and SelectImageDirectory().
        ctx->extended = c.extended;
        ctx->page = c.page;
        ASSERT_EQ(CodeName(SelectImageDirectory(ctx)), c.code);
        if (c.width) {
            EXPECT_EQ(ctx->imageWidth, c.width);
            EXPECT_EQ(LiveHeapBlocks() - before, 2); // only the chosen page's arrays
        }
        Close();
        // Holds for refused cases too: after Close() no array of a directory that was read on the
        // way may remain.
        EXPECT_EQ(LiveHeapBlocks(), before);
    }
}

// The layouts of the extended reading: what each directory gives without the
// flag (today's refusal, in today's order) and with it, and how it is drawn.
TEST_F(TiffDirectoryTest, SampleLayoutsAndPiecesOfTheExtendedReading)
{
    // An image of 40 x 20 in tiles 16 high. With tiles 16 wide it takes 3 across and 2 down, so 6
    // offsets and 6 counts are needed. Tiles 24 wide would need 2 * 2 = 4, which that case
    // supplies, so its refusal is due to the width and not to a missing offset.
    auto grid = [](TiffWriter &w, uint32_t tileWidth, uint32_t offsets, uint32_t counts) {
        w.Long(256, 40).Long(257, 20).Short(258, 8).Long(322, tileWidth).Long(323, 16);
        w.Longs(324, std::vector<uint32_t>(offsets, 8)).Longs(325, std::vector<uint32_t>(counts, 1));
    };
    // The planes cases turn on the number of strips: three planes of one strip each need three
    // offsets and counts, while Image() alone gives one. Samples of 16 bits are drawn with 8,
    // hence 24 bits for RGB and 8 for grey, and 2-bit pixels are drawn with 4.
    struct Case {
        const char *name;
        std::function<void(TiffWriter &)> build;
        uint16_t strict, extended;
        // Compared only when the extended reading accepts the directory; the zeros of refused rows
        // are not looked at. The alpha kind follows tag 338 except for grey with two extra
        // samples, which is drawn as stored and must report 0 although the tag says 2.
        uint32_t form, dibBits, alpha, pieces;
    } cases[] = {
        {"RGBA, unassociated",
         [](TiffWriter &w) { Image(w).Shorts(258, {8, 8, 8, 8}).Short(262, 2).Short(277, 4).Short(338, 2); },
         TIF_ERR_FORMAT, TIF_OK, kSamplesRgb, 24, 2, 0},
        {"grey and associated alpha, 16-bit",
         [](TiffWriter &w) { Image(w).Shorts(258, {16, 16}).Short(262, 1).Short(277, 2).Short(338, 1); },
         TIF_ERR_FORMAT, TIF_OK, kSamplesGrey, 8, 1, 0},
        {"RGB and an extra sample of no stated meaning",
         [](TiffWriter &w) { Image(w).Shorts(258, {8, 8, 8, 8}).Short(262, 2).Short(277, 4).Short(338, 0); },
         TIF_ERR_FORMAT, TIF_OK, kSamplesRgb, 24, 0, 0},
        {"RGB 16-bit", [](TiffWriter &w) { Image(w).Shorts(258, {16, 16, 16}).Short(262, 2).Short(277, 3); },
         TIF_ERR_DEPTH, TIF_OK, kSamplesRgb, 24, 0, 0},
        {"2-bit palette", [](TiffWriter &w) { Image(w).Short(258, 2).Short(262, 3); }, TIF_ERR_DEPTH, TIF_OK,
         kSamplesTwoBit, 4, 0, 0},
        {"samples of different sizes", [](TiffWriter &w) { Image(w).Shorts(258, {8, 16}).Short(277, 2); },
         TIF_ERR_FORMAT, TIF_ERR_DEPTH, 0, 0, 0, 0},
        {"CMYK", [](TiffWriter &w) { Image(w).Shorts(258, {8, 8, 8, 8}).Short(262, 5).Short(277, 4); },
         TIF_ERR_FORMAT, TIF_ERR_DEPTH, 0, 0, 0, 0},
        {"grey and two extra samples",
         [](TiffWriter &w) { Image(w).Shorts(258, {8, 8, 8}).Short(262, 1).Short(277, 3).Short(338, 2); },
         TIF_OK, TIF_OK, kSamplesAsStored, 24, 0, 0}, // three 8-bit samples: drawn as RGB, as today
        {"five samples", [](TiffWriter &w) { Image(w).Short(277, 5); }, TIF_ERR_DEPTH, TIF_ERR_DEPTH, 0, 0, 0, 0},
        // Two or four samples that add up to a baseline depth are not drawn as one.
        {"2-bit grey and alpha", [](TiffWriter &w) { Image(w).Shorts(258, {2, 2}).Short(277, 2); },
         TIF_ERR_FORMAT, TIF_ERR_DEPTH, 0, 0, 0, 0},
        {"4-bit grey and alpha", [](TiffWriter &w) { Image(w).Shorts(258, {4, 4}).Short(277, 2); },
         TIF_ERR_FORMAT, TIF_ERR_DEPTH, 0, 0, 0, 0},
        {"2-bit RGBA", [](TiffWriter &w) { Image(w).Shorts(258, {2, 2, 2, 2}).Short(262, 2).Short(277, 4); },
         TIF_ERR_FORMAT, TIF_ERR_DEPTH, 0, 0, 0, 0},
        {"12-bit grey and alpha", [](TiffWriter &w) { Image(w).Shorts(258, {12, 12}).Short(277, 2); },
         TIF_ERR_FORMAT, TIF_ERR_DEPTH, 0, 0, 0, 0},
        {"planes of RGB", [](TiffWriter &w) { Image(w).Shorts(258, {8, 8, 8}).Short(262, 2).Short(277, 3).Short(284, 2)
                                                 .Longs(273, {8, 8, 8}).Longs(279, {1, 1, 1}); },
         TIF_ERR_FORMAT, TIF_OK, kSamplesRgb, 24, 0, 1},
        {"planes of RGB, too few strips",
         [](TiffWriter &w) { Image(w).Shorts(258, {8, 8, 8}).Short(262, 2).Short(277, 3).Short(284, 2); },
         TIF_ERR_FORMAT, TIF_ERR_FORMAT, 0, 0, 0, 0},
        {"planes of one sample: the image itself", [](TiffWriter &w) { Image(w).Short(284, 2); }, TIF_ERR_FORMAT,
         TIF_OK, kSamplesAsStored, 8, 0, 0},
        {"tiles", [&](TiffWriter &w) { grid(w, 16, 6, 6); }, TIF_ERR_FORMAT, TIF_OK, kSamplesAsStored, 8, 0, 1},
        {"tiles, one offset too few", [&](TiffWriter &w) { grid(w, 16, 5, 5); }, TIF_ERR_FORMAT, TIF_ERR_FORMAT, 0,
         0, 0, 0},
        {"tiles, one count too few", [&](TiffWriter &w) { grid(w, 16, 6, 5); }, TIF_ERR_FORMAT, TIF_ERR_FORMAT, 0,
         0, 0, 0},
        {"tiles 24 wide", [&](TiffWriter &w) { grid(w, 24, 4, 4); }, TIF_ERR_FORMAT, TIF_ERR_FORMAT, 0, 0, 0, 0},
        {"a grid of 2^32 tiles, one offset",
         [](TiffWriter &w) {
             // 2^20 / 16 = 2^16 tiles across and 2^16 / 1 = 2^16 down make 2^32. Kept in 32 bits
             // that product is 0, and a single offset would seem to be enough.
             w.Long(256, 1u << 20).Long(257, 1u << 16).Short(258, 8).Long(322, 16).Long(323, 1);
             w.Long(324, 8).Long(325, 1);
         },
         TIF_ERR_FORMAT, TIF_ERR_FORMAT, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same directory goes through both readings, which shows that the flag alone makes the
        // difference and that the strict codes stay as they are.
        for (bool extended : {false, true}) {
            TiffWriter w;
            c.build(w.Dir());
            std::vector<uint8_t> bytes = w.Build();
            ImportContext *ctx = Open(bytes);
            ctx->extended = extended;
            const uint16_t rc = SelectImageDirectory(ctx);
            EXPECT_EQ(CodeName(rc), CodeName(extended ? c.extended : c.strict)) << (extended ? "extended" : "strict");
            // The layout fields are checked for the extended reading alone, even in the rows that
            // the strict reading accepts too.
            if (rc == TIF_OK && extended) {
                EXPECT_EQ(ctx->sampleForm, c.form);
                EXPECT_EQ(ctx->dibBitsPerPixel, c.dibBits);
                EXPECT_EQ(ctx->alphaKind, c.alpha);
                EXPECT_EQ(ctx->pieceGrid, c.pieces);
            }
            Close();
        }
    }
}

// Besides the code, the note must tell which check ended the walk and at which directory, as
// TIF_ERR_FORMAT alone covers many of these cases.
TEST_F(TiffDirectoryTest, WalkRefusals)
{
    struct Case {
        const char *name;
        std::function<void(TiffWriter &)> build;
        uint16_t rc;
        // Directories are counted from 1. A link that can't be read is charged to the directory
        // that holds it, while a link that was read but leads nowhere usable is charged to the
        // next one: hence 1 for the cut link and 2 for the link to 2^31.
        uint32_t stop, directory; // what the note says ended the walk, and where
        size_t cutAt = 0;         // when not 0, the file ends here
    } cases[] = {
        {"one page of several: later pages are not looked at",
         [](TiffWriter &w) {
             // The second directory is an image that would be accepted by itself, so the refusal
             // shows that the walk stops at the page and does not go on to look for something
             // better.
             w.Dir().Long(254, 2);
             Image(w);
             Image(w.Dir());
         },
         TIF_ERR_FORMAT, kTiffStopEntry, 1},
        {"page bit prevails over the reduced-resolution bit",
         [](TiffWriter &w) {
             // 3 is the page bit 2 with the reduced-resolution bit 1. If the reduced bit won, the
             // directory would be passed over and the image behind it accepted.
             w.Dir().Long(254, 3);
             Image(w);
             Image(w.Dir());
         },
         TIF_ERR_FORMAT, kTiffStopEntry, 1},
        {"SubfileType 3 (page)",
         [](TiffWriter &w) {
             w.Dir().Short(255, 3);
             Image(w);
         },
         TIF_ERR_FORMAT, kTiffStopEntry, 1},
        {"only a reduced-resolution image",
         [](TiffWriter &w) {
             w.Dir().Long(254, 1);
             Image(w);
         },
         TIF_ERR_FORMAT, kTiffStopNoImage, 1},
        {"reduced image then mask, chain ends",
         [](TiffWriter &w) {
             // The walk reports the last directory it reached, so two passed-over directories give
             // 2 where the case before gives 1.
             w.Dir().Long(254, 1);
             Image(w);
             w.Dir().Short(262, 4);
             Image(w);
         },
         TIF_ERR_FORMAT, kTiffStopNoImage, 2},
        {"passed-over directory with an unsupported compression",
         [](TiffWriter &w) {
             // A directory's entries are checked as they are parsed, before it is settled that the
             // directory is passed over, so a bad compression in it ends the walk although a good
             // image follows.
             w.Dir().Long(254, 1).Short(259, 7);
             Image(w);
             Image(w.Dir());
         },
         TIF_ERR_COMPRESSION, kTiffStopEntry, 1},
        {"link of a passed-over directory cut off", // the link lies at 8 + 2 + 24
         [](TiffWriter &w) { w.Dir().Long(256, 1).Long(254, 1); }, TIF_ERR_FORMAT, kTiffStopLink, 1, 8 + 2 + 24 + 2},
        {"passed-over directory links to 2^31",
         [](TiffWriter &w) {
             w.Dir().Long(254, 1).NextDirectoryOffset(0x80000000u);
             Image(w);
         },
         TIF_ERR_FORMAT, kTiffStopDirectoryOffset, 2},
        {"passed-over directory links to 2^32-8",
         [](TiffWriter &w) {
             // This offset fits in 32 bits but lies 8 bytes below their end, where adding a
             // directory's size would wrap round to a small number.
             w.Dir().Long(254, 1).NextDirectoryOffset(0xFFFFFFF8u);
             Image(w);
         },
         TIF_ERR_FORMAT, kTiffStopDirectoryOffset, 2},
        {"passed-over directory links to a count of 0",
         [](TiffWriter &w) {
             // Offset 6 is the high half of the header's first offset: 00 00.
             w.Dir().Long(254, 1).NextDirectoryOffset(6);
             Image(w);
         },
         TIF_ERR_FORMAT, kTiffStopNoEntries, 2},
        {"passed-over directory links to entries that run off the file",
         [](TiffWriter &w) {
             // Offset 2 is the version word: a count of 42 entries, more than the
             // file has bytes for with the first.
             w.Dir().Long(254, 1).NextDirectoryOffset(2);
             // 42 entries of 12 bytes would take 504 bytes, and this file, with one small
             // directory and a 16-byte strip, is far shorter.
             Image(w);
         },
         TIF_ERR_FORMAT, kTiffStopEntryAllowance, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffWriter w;
        c.build(w);
        std::vector<uint8_t> file = w.Build();
        // Cutting the finished file keeps the offsets in it as they were. The cut case keeps 36
        // bytes, which is two of the link's four.
        if (c.cutAt)
            file.resize(c.cutAt);
        EXPECT_EQ(CodeName(Select(file)), CodeName(c.rc));
        EXPECT_EQ(ctx_.note.stop, c.stop);
        EXPECT_EQ(ctx_.note.directory, c.directory);
    }
}

// These checks concern the directory as a whole, after its entries are read: required tags first,
// then the depth, then the size of a row. Cases with two faults pin that order down.
TEST_F(TiffDirectoryTest, ChosenDirectoryChecksAndDepth)
{
    struct Case {
        const char *name;
        std::function<void(TiffWriter &)> build;
        uint16_t rc;
    } cases[] = {
        {"no StripOffsets", [](TiffWriter &w) { w.Long(256, 4).Long(257, 2).Short(258, 8); }, TIF_ERR_FORMAT},
        {"no StripOffsets is found before the depth",
         [](TiffWriter &w) { w.Long(256, 4).Long(257, 2).Short(258, 16); }, TIF_ERR_FORMAT},
        {"no ImageLength",
         [](TiffWriter &w) {
             w.Long(256, 4).Short(258, 8);
             w.Strips({{1}});
         },
         TIF_ERR_FORMAT},
        {"no ImageWidth",
         [](TiffWriter &w) {
             w.Long(257, 4).Short(258, 8);
             w.Strips({{1}});
         },
         TIF_ERR_FORMAT},
        {"only unknown tags", [](TiffWriter &w) { w.Short(305, 1).Short(306, 1); }, TIF_ERR_FORMAT},
        {"XResolution 72/0", [](TiffWriter &w) { Image(w).Rational(282, 72, 0); }, TIF_ERR_FORMAT},
        {"YResolution 72/0", [](TiffWriter &w) { Image(w).Rational(283, 72, 0); }, TIF_ERR_FORMAT},
        {"XPosition n/0", [](TiffWriter &w) { Image(w).Rational(286, 5, 0); }, TIF_ERR_FORMAT},
        {"YPosition n/0", [](TiffWriter &w) { Image(w).Rational(287, 5, 0); }, TIF_ERR_FORMAT},
        {"16 bits, one sample",
         [](TiffWriter &w) {
             // The one-byte strip is far too short for the image, here and in the cases below, yet
             // the widest row further down is accepted with it: the walk does not weigh strip data
             // against the image size.
             w.Long(256, 4).Long(257, 2).Short(258, 16);
             w.Strips({{1}});
         },
         TIF_ERR_DEPTH},
        {"three samples of 4 bits",
         [](TiffWriter &w) {
             // 3 * 4 = 12 bits a pixel. Each sample's size is a usual one, so the refusal comes
             // from the total.
             w.Long(256, 4).Long(257, 2).Short(258, 4).Short(277, 3);
             w.Strips({{1}});
         },
         TIF_ERR_DEPTH},
        {"three samples whose product wraps to 8 bits",
         [](TiffWriter &w) {
             // 3 * 0x55555558 = 0x100000008, whose low 32 bits are 8. A product taken in 32 bits
             // would pass this off as an 8-bit image.
             w.Long(256, 4).Long(257, 2).Long(258, 0x55555558u).Short(277, 3);
             w.Strips({{1}});
         },
         TIF_ERR_DEPTH},
        {"row of 0xFFFFFFFF pixels at 24 bits",
         [](TiffWriter &w) {
             // A depth of 24 in a single sample is accepted, as DerivedValues shows, so what is
             // refused here is the row, whose bit count does not fit in 32 bits.
             w.Long(256, 0xFFFFFFFFu).Long(257, 2).Short(258, 24);
             w.Strips({{1}});
         },
         TIF_ERR_FORMAT},
        {"depth is refused before the row size",
         [](TiffWriter &w) {
             w.Long(256, 0xFFFFFFFFu).Long(257, 2).Short(258, 16);
             w.Strips({{1}});
         },
         TIF_ERR_DEPTH},
        {"widest row that fits",
         [](TiffWriter &w) {
             // 8 * 0x1FFFFFFF + 7 = 2^32 - 1: still representable.
             w.Long(256, 0x1FFFFFFFu).Long(257, 1).Short(258, 8);
             w.Strips({{1}});
         },
         TIF_OK},
        {"one pixel more does not fit",
         [](TiffWriter &w) {
             // 8 * 0x20000000 = 2^32, which wraps to 0 in 32 bits and would give a row of no
             // bytes.
             w.Long(256, 0x20000000u).Long(257, 1).Short(258, 8);
             w.Strips({{1}});
         },
         TIF_ERR_FORMAT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffWriter w(ByteOrder::kBig);
        w.Dir();
        c.build(w);
        EXPECT_EQ(CodeName(Select(w.Build())), CodeName(c.rc));
    }
}

TEST_F(TiffDirectoryTest, DerivedValues)
{
    struct Case {
        const char *name;
        std::function<void(TiffWriter &)> build; // width, length, depth and strips
        uint32_t bitsPerPixel, rowBytes, rowsPerStrip, xDpi, yDpi;
    };
    // Seven rows and no RowsPerStrip, so rowsPerStrip comes out as 7 while the row size varies
    // with width and depth.
    auto grey = [](uint32_t width, uint32_t bits) {
        return [=](TiffWriter &w) {
            w.Long(256, width).Long(257, 7).Short(258, bits);
            w.Strips({{1}});
        };
    };
    // A negative rowsPerStrip leaves the tag out. The parameter is 64 bits wide so that 2^32-1, a
    // value under test, stays apart from that marker.
    auto strips = [](uint32_t count, int64_t rowsPerStrip) {
        return [=](TiffWriter &w) {
            w.Long(256, 8).Long(257, 7).Short(258, 1);
            if (rowsPerStrip >= 0)
                w.Long(278, (uint32_t)rowsPerStrip);
            w.Strips(std::vector<std::vector<uint8_t>>(count, {0}));
        };
    };
    // The given tags are added after the image's own, in the order in which the case calls them;
    // the unit cases rely on that order.
    auto resolution = [](std::function<void(TiffWriter &)> tags) {
        return [=](TiffWriter &w) {
            w.Long(256, 8).Long(257, 7).Short(258, 1);
            w.Strips({{1}});
            tags(w);
        };
    };
    // Row sizes round up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2. The centimetre
    // unit multiplies the values held when it is met by 2.54 and drops the fraction: 118 gives
    // 299.72, so 299, and 40 gives 101. Met before XResolution, it turns both defaults of 300 into
    // 762; the tag then replaces x with 118, and y stays 762.
    Case cases[] = {
        {"width 10 at 1 bit", grey(10, 1), 1, 2, 7, 300, 300},
        {"width 3 at 4 bits", grey(3, 4), 4, 2, 7, 300, 300},
        {"width 5 at 24 bits, one sample", grey(5, 24), 24, 15, 7, 300, 300},
        {"width 5, three samples of a single 8",
         [](TiffWriter &w) {
             // A single BitsPerSample value serves for all three samples, so the pixel has 3 * 8 =
             // 24 bits and the row 5 * 3 = 15 bytes.
             w.Long(256, 5).Long(257, 7).Short(258, 8).Short(277, 3);
             w.Strips({{1}});
         },
         24, 15, 7, 300, 300},
        {"no BitsPerSample: 1 bit", [](TiffWriter &w) {
             w.Long(256, 9).Long(257, 7);
             w.Strips({{1}});
         }, 1, 2, 7, 300, 300},
        {"no RowsPerStrip, two strips", strips(2, -1), 1, 1, 7, 300, 300},
        {"RowsPerStrip 2^32-1, two strips", strips(2, 0xFFFFFFFFu), 1, 1, 7, 300, 300},
        {"one strip whatever RowsPerStrip", strips(1, 3), 1, 1, 7, 300, 300},
        {"two strips of 16 rows keep 16", strips(2, 16), 1, 1, 16, 300, 300},
        {"two strips of 4 rows keep 4", strips(2, 4), 1, 1, 4, 300, 300},
        {"resolution 72 x 96",
         resolution([](TiffWriter &w) { w.Rational(282, 72, 1).Rational(283, 192, 2); }), 1, 1, 7, 72, 96},
        {"XResolution 1/3 truncates to 0", resolution([](TiffWriter &w) { w.Rational(282, 1, 3); }), 1, 1, 7, 0,
         300},
        {"centimetres after the resolution: 118/1 -> 299",
         resolution([](TiffWriter &w) { w.Rational(282, 118, 1).Rational(283, 40, 1).Short(296, 3); }), 1, 1, 7,
         299, 101},
        {"centimetres before the resolution convert the defaults only",
         resolution([](TiffWriter &w) { w.Short(296, 3).Rational(282, 118, 1); }), 1, 1, 7, 118, 762},
        {"inches and no unit leave the values",
         resolution([](TiffWriter &w) { w.Rational(282, 118, 1).Short(296, 1).Rational(283, 50, 1).Short(296, 2); }),
         1, 1, 7, 118, 50},
    };
    for (ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (order == ByteOrder::kBig ? " (MM)" : " (II)"));
            TiffWriter w(order);
            w.Dir();
            c.build(w);
            ImportContext *ctx = Open(w.Build());
            ASSERT_EQ(CodeName(SelectImageDirectory(ctx)), "TIF_OK");
            EXPECT_EQ(ctx->bitsPerPixel, c.bitsPerPixel);
            EXPECT_EQ(ctx->rowBytes, c.rowBytes);
            EXPECT_EQ(ctx->rowsPerStrip, c.rowsPerStrip);
            EXPECT_EQ(ctx->xDpi, c.xDpi);
            EXPECT_EQ(ctx->yDpi, c.yDpi);
        }
    }
}

// The test's first demand is that the walk returns at all; every directory in these chains is
// passed over, so no image would end it.
TEST_F(TiffDirectoryTest, ChainsThatLoopEnd)
{
    {
        SCOPED_TRACE("A -> B -> A, both passed over");
        TiffWriter w;
        w.Dir().Long(254, 1);
        Image(w);
        w.Dir().Long(254, 4).NextDirectoryOffset(8);
        Image(w);
        // The link of 8 in the second directory closes the loop only if the first directory lies
        // there.
        EXPECT_EQ(w.DirectoryOffset(0), 8u);
        EXPECT_EQ(CodeName(Select(w.Build())), "TIF_ERR_FORMAT");
    }
    {
        SCOPED_TRACE("a directory linking to itself");
        TiffWriter w(ByteOrder::kBig);
        w.Dir().Short(262, 4).NextDirectoryOffset(8);
        Image(w);
        EXPECT_EQ(CodeName(Select(w.Build())), "TIF_ERR_FORMAT");
    }
    {
        SCOPED_TRACE("A -> B -> C -> B");
        // A trial run to learn where B lies, since the link back to it must be given while C is
        // being written. A link takes four bytes whatever its value, so the real file has the same
        // layout; the assertion on B's offset confirms it.
        TiffWriter probe;
        probe.Dir().Long(254, 1);
        probe.Dir().Long(254, 1);
        probe.Dir().Long(254, 1);
        uint32_t b = probe.DirectoryOffset(1);
        TiffWriter w;
        w.Dir().Long(254, 1);
        w.Dir().Long(254, 1);
        w.Dir().Long(254, 1).NextDirectoryOffset(b);
        ASSERT_EQ(w.DirectoryOffset(1), b);
        EXPECT_EQ(CodeName(Select(w.Build())), "TIF_ERR_FORMAT");
        EXPECT_EQ(ctx_.note.stop, kTiffStopLoop);
        EXPECT_EQ(ctx_.note.directory, 3u); // C's link leads back

    }
}

TEST_F(TiffDirectoryTest, LongChainsEndAtTheDirectoryCap)
{
    // kMaxDirectories directories are walked; one more is refused.
    for (uint32_t total : {(uint32_t)kMaxDirectories, (uint32_t)kMaxDirectories + 1}) {
        SCOPED_TRACE(total);
        TiffWriter w;
        // Writes total - 1 directories to pass over, so that the image is the last one: exactly at
        // the cap in the first round and one beyond it in the second.
        for (uint32_t i = 0; i + 1 < total; i++)
            w.Dir().Long(254, 1);
        Image(w.Dir(), 3, 1);
        uint16_t expected = total <= kMaxDirectories ? TIF_OK : TIF_ERR_FORMAT;
        EXPECT_EQ(CodeName(Select(w.Build())), CodeName(expected));
        // The note tells this refusal from that of a loop, which gives the same result code.
        EXPECT_EQ(ctx_.note.stop, expected == TIF_OK ? kTiffStopNone : kTiffStopChainCap);
        if (expected == TIF_OK) {
            EXPECT_EQ(ctx_.imageWidth, 3u);
        }
    }
}

TEST_F(TiffDirectoryTest, OverlappingDirectoriesParseNoMoreEntriesThanTheFileHolds)
{
    // Three overlapping passed-over directories of 100 entries, then an image:
    // the walk parses their entries only while they fit in the file's bytes,
    // 12 an entry, whatever the overlap; padding the file gives it room.
    const uint32_t dirs = 3, entries = 100;
    const std::vector<uint8_t> chain = OverlappingDirectoryChain(dirs, entries);
    // The last four bytes of the built chain are the link to the image's directory. It is read
    // before any padding is added, as padding moves the end of the file but not the directories.
    const uint8_t *link = chain.data() + chain.size() - 4;
    // Puts the little-endian offset together by hand; the cast keeps the top byte from being
    // shifted into the sign bit of an int.
    const uint32_t image = link[0] | link[1] << 8 | link[2] << 16 | (uint32_t)link[3] << 24;
    const uint32_t imageEntries = chain[image] | chain[image + 1] << 8;
    const uint32_t all = dirs * entries + imageEntries;
    // Without this the chain would have room for its entries as built, and the first case would
    // test nothing.
    ASSERT_LT(chain.size(), 12 * (size_t)all);
    // With one byte less than 12 * all, the expected count is 300, not 300 and part of the image's
    // entries: room is asked for a directory's entries together, before the first of them is
    // parsed.
    struct Case {
        const char *name;
        size_t size;
        uint16_t rc;
        uint32_t parsed; // entries parsed
    } cases[] = {
        {"as built: the second directory has no room", chain.size(), TIF_ERR_FORMAT, entries},
        {"room for all but the image's last entry", 12 * (size_t)all - 1, TIF_ERR_FORMAT, dirs * entries},
        {"room for every entry", 12 * (size_t)all, TIF_OK, all},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = chain;
        // The zeros go after the last link, so the chain reads the same in each case and the
        // file's length is all that changes.
        file.resize(c.size, 0);
        // The tally runs on across walks, so the test compares the difference and not the count
        // itself.
        const int64_t before = TallyCount(kTallyDirectoryEntries);
        EXPECT_EQ(CodeName(Select(file)), CodeName(c.rc));
        EXPECT_EQ(TallyCount(kTallyDirectoryEntries) - before, c.parsed);
        if (c.rc == TIF_OK) {
            EXPECT_EQ(ctx_.imageWidth, 16u);
        }
    }
}
