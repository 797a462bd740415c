// Directory entries: normalisation in both byte orders, the tags' effects and
// refusals, arrays inline and at offsets, the file position after a directory,
// and entries whose values the file cannot hold (refused before any allocation).
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "core/result_codes.h"
#include "filter/filter.h"
#include "platform/portable/testing.h"
#include "tests/fixtures/filter_setup.h"
#include "tests/fixtures/tiff_writer.h"
#include "tests/unit/tiff_file_test.h"
#include "tiff/directory.h"
#include "tiff/entries.h"
#include "tiff/file_io.h"

namespace {

// The decoder's codes are compared by name to make failures readable; a code with no name is shown
// as its number.
std::string CodeName(uint16_t rc)
{
    const char *name = ResultCodeName(rc);
    return name ? name : std::to_string(rc);
}

// Copies a stored array into a vector so that it can be compared and printed whole. A null array
// gives an empty vector whatever the count, so tests that care about null itself check the pointer
// separately.
std::vector<uint32_t> Words(const uint32_t *array, uint32_t count)
{
    return array ? std::vector<uint32_t>(array, array + count) : std::vector<uint32_t>{};
}

// Runs the header reader and the entry decoder without the directory walk around them. The fields
// seen in ctx_ are therefore what the entries alone produced, without the walk's defaults, derived
// values or final checks.
class TiffEntriesTest : public TiffFileTest {
protected:
    // Reads the header of the built file and decodes the first directory's entries.
    uint16_t Decode(const std::vector<uint8_t> &file)
    {
        ImportContext *ctx = Open(file);
        uint16_t rc = 1;
        entryCount_ = ReadTiffHeader(ctx, &rc);
        // A count of 0 means that the header was refused, and rc then holds the reason. skip_ is
        // not reset on this path.
        if (entryCount_ == 0)
            return rc;
        // The decoder raises this flag but never lowers it, so it has to start from 0 for every
        // file.
        skip_ = 0;
        return ReadDirectoryEntries(ctx, entryCount_, &skip_);
    }

    uint32_t skip_ = 0;
    // Kept for the tests that work out where the file must stand after the last entry.
    uint16_t entryCount_ = 0;
};

} // namespace

// The point at issue is how the four value bytes are read. SHORTs that fit the entry are
// left-justified, so in a big-endian file 00 01 00 00 must give 1 and not the 65536 that a plain
// 32-bit read would yield.
TEST(TiffEntriesNormalise, BothByteOrders)
{
    struct Case {
        const char *name;
        uint32_t bigEndian;
        // The entry as it lies in the file: two bytes of tag, two of type, four of count and four
        // of value or offset.
        uint8_t raw[12];
        DirectoryEntry expected;
    } cases[] = {
        {"SHORT count 1, MM", 1, {0x01, 0x00, 0, 3, 0, 0, 0, 1, 0x00, 0x01, 0x00, 0x00}, {256, 3, 1, 1, 0}},
        {"SHORT count 1, II", 0, {0x00, 0x01, 3, 0, 1, 0, 0, 0, 0x01, 0x00, 0x00, 0x00}, {256, 3, 1, 1, 0}},
        {"SHORT count 2, MM", 1, {0x01, 0x11, 0, 3, 0, 0, 0, 2, 0x12, 0x34, 0xAB, 0xCD}, {273, 3, 2, 0x1234, 0xABCD}},
        {"SHORT count 2, II", 0, {0x11, 0x01, 3, 0, 2, 0, 0, 0, 0x34, 0x12, 0xCD, 0xAB}, {273, 3, 2, 0x1234, 0xABCD}},
        {"SHORT count 0 still splits", 0, {0x11, 0x01, 3, 0, 0, 0, 0, 0, 7, 0, 9, 0}, {273, 3, 0, 7, 9}},
        {"SHORT count 3 holds an offset, MM", 1, {0x01, 0x02, 0, 3, 0, 0, 0, 3, 0x00, 0x00, 0x01, 0x00},
         {258, 3, 3, 0x100, 0}},
        {"LONG count 1, MM", 1, {0x01, 0x00, 0, 4, 0, 0, 0, 1, 0x89, 0xAB, 0xCD, 0xEF},
         {256, 4, 1, 0x89ABCDEF, 0}},
        {"LONG count 1, II", 0, {0x00, 0x01, 4, 0, 1, 0, 0, 0, 0xEF, 0xCD, 0xAB, 0x89},
         {256, 4, 1, 0x89ABCDEF, 0}},
        {"BYTE count 1 is taken as 32 bits, II", 0, {0x00, 0x01, 1, 0, 1, 0, 0, 0, 0x05, 0, 0, 0}, {256, 1, 1, 5, 0}},
        {"BYTE count 1 is taken as 32 bits, MM", 1, {0x01, 0x00, 0, 1, 0, 0, 0, 1, 0x05, 0, 0, 0},
         {256, 1, 1, 0x05000000, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No file is opened: normalising works on the twelve bytes and needs only the byte order
        // from the context.
        ImportContext ctx{};
        ctx.bigEndian = c.bigEndian;
        DirectoryEntry e = NormaliseEntry(&ctx, c.raw);
        EXPECT_EQ(e.tag, c.expected.tag);
        EXPECT_EQ(e.type, c.expected.type);
        EXPECT_EQ(e.count, c.expected.count);
        EXPECT_EQ(e.value, c.expected.value);
        // secondValue is compared only where the value bytes were split into two SHORTs. For the
        // other entries the 0 in the table is a filler and not a promise.
        if (e.type == kTypeShort && e.count <= 2) {
            EXPECT_EQ(e.secondValue, c.expected.secondValue);
        }
    }
}

// Each case writes one small directory and looks at three results: the code, the skip flag and the
// fields. The check runs after refusals too, because the table also fixes which fields have been
// set by the time an entry is refused.
TEST_F(TiffEntriesTest, TagEffectsAndRefusals)
{
    struct Case {
        const char *name;
        std::function<void(TiffWriter &)> entries;
        uint16_t rc;
        // The flag can be up although the directory is refused: a mask entry followed by the page
        // bit leaves 1 here together with TIF_ERR_FORMAT.
        uint32_t skip;
        std::function<void(const ImportContext &)> check;
    };
    auto nothing = [](const ImportContext &) {};
    Case cases[] = {
        {"NewSubfileType 0", [](TiffWriter &w) { w.Long(254, 0); }, TIF_OK, 0, nothing},
        {"NewSubfileType 1", [](TiffWriter &w) { w.Long(254, 1); }, TIF_OK, 1, nothing},
        {"NewSubfileType 4", [](TiffWriter &w) { w.Long(254, 4); }, TIF_OK, 1, nothing},
        {"NewSubfileType 5", [](TiffWriter &w) { w.Long(254, 5); }, TIF_OK, 1, nothing},
        {"NewSubfileType 2", [](TiffWriter &w) { w.Long(254, 2); }, TIF_ERR_FORMAT, 0, nothing},
        {"NewSubfileType 7: the page bit prevails", [](TiffWriter &w) { w.Long(254, 7); }, TIF_ERR_FORMAT, 0,
         nothing},
        {"mask then page: refused", [](TiffWriter &w) { w.Short(262, 4).Long(254, 2); }, TIF_ERR_FORMAT, 1,
         nothing},
        {"SubfileType 1", [](TiffWriter &w) { w.Short(255, 1); }, TIF_OK, 0, nothing},
        {"SubfileType 2", [](TiffWriter &w) { w.Short(255, 2); }, TIF_OK, 1, nothing},
        {"SubfileType 3", [](TiffWriter &w) { w.Short(255, 3); }, TIF_ERR_FORMAT, 0, nothing},
        {"Photometric 4", [](TiffWriter &w) { w.Short(262, 4); }, TIF_OK, 1,
         [](const ImportContext &c) { EXPECT_EQ(c.photometric, 4u); }},
        {"skip flag is never lowered", [](TiffWriter &w) { w.Long(254, 1).Long(254, 0).Short(262, 1); }, TIF_OK, 1,
         [](const ImportContext &c) { EXPECT_EQ(c.photometric, 1u); }},
        {"width and length, SHORT and LONG", [](TiffWriter &w) { w.Short(256, 640).Long(257, 0x10000); }, TIF_OK,
         0,
         [](const ImportContext &c) {
             EXPECT_EQ(c.imageWidth, 640u);
             EXPECT_EQ(c.imageLength, 0x10000u);
         }},
        {"the later of two entries wins", [](TiffWriter &w) { w.Short(256, 5).Short(256, 9); }, TIF_OK, 0,
         [](const ImportContext &c) { EXPECT_EQ(c.imageWidth, 9u); }},
        {"BitsPerSample 8,8,8", [](TiffWriter &w) { w.Shorts(258, {8, 8, 8}); }, TIF_OK, 0,
         [](const ImportContext &c) {
             // No SamplesPerPixel entry is written. A BitsPerSample of three equal values sets the
             // sample count to 3 by itself and keeps the one common depth.
             EXPECT_EQ(c.samplesPerPixel, 3u);
             EXPECT_EQ(c.bitsPerSample, 8u);
         }},
        {"BitsPerSample 5,6,5", [](TiffWriter &w) { w.Shorts(258, {5, 6, 5}); }, TIF_ERR_DEPTH, 0,
         [](const ImportContext &c) { EXPECT_EQ(c.samplesPerPixel, 3u); }},
        {"BitsPerSample 8,8,8 as LONGs", [](TiffWriter &w) { w.Longs(258, {8, 8, 8}); }, TIF_OK, 0,
         [](const ImportContext &c) { EXPECT_EQ(c.bitsPerSample, 8u); }},
        {"BitsPerSample count 2", [](TiffWriter &w) { w.Shorts(258, {8, 8}); }, TIF_ERR_FORMAT, 0, nothing},
        {"BitsPerSample count 4", [](TiffWriter &w) { w.Shorts(258, {8, 8, 8, 8}); }, TIF_ERR_FORMAT, 0, nothing},
        {"BitsPerSample count 3 as BYTEs", [](TiffWriter &w) { w.RawEntry(258, kTiffByte, 3, 0x08080800); },
         TIF_ERR_FORMAT, 0, nothing},
        {"BitsPerSample count 3 beyond the file", [](TiffWriter &w) { w.RawEntry(258, kTiffShort, 3, 4000); },
         TIF_ERR_FORMAT, 0, nothing},
        {"Compression 0", [](TiffWriter &w) { w.Short(259, 0); }, TIF_ERR_COMPRESSION, 0,
         [](const ImportContext &c) { EXPECT_EQ(c.compression, 0u); }},
        {"Compression 7", [](TiffWriter &w) { w.Short(259, 7); }, TIF_ERR_COMPRESSION, 0,
         [](const ImportContext &c) { EXPECT_EQ(c.compression, 7u); }},
        {"Compressions 2, 5, 32773", [](TiffWriter &w) { w.Short(259, 2).Short(259, 5).Short(259, 32773); },
         TIF_OK, 0, [](const ImportContext &c) { EXPECT_EQ(c.compression, 32773u); }},
        {"FillOrder 2", [](TiffWriter &w) { w.Short(266, 2); }, TIF_OK, 0,
         [](const ImportContext &c) { EXPECT_EQ(c.reverseBits, 1u); }},
        {"FillOrder 2 then 3", [](TiffWriter &w) { w.Short(266, 2).Short(266, 3); }, TIF_OK, 0,
         [](const ImportContext &c) { EXPECT_EQ(c.reverseBits, 0u); }},
        {"Orientation 3", [](TiffWriter &w) { w.Short(274, 3); }, TIF_ERR_FORMAT, 0,
         [](const ImportContext &c) { EXPECT_EQ(c.orientation, 3u); }},
        {"SamplesPerPixel 4", [](TiffWriter &w) { w.Short(277, 4); }, TIF_ERR_DEPTH, 0,
         [](const ImportContext &c) { EXPECT_EQ(c.samplesPerPixel, 4u); }},
        {"SamplesPerPixel 3, RowsPerStrip", [](TiffWriter &w) { w.Short(277, 3).Long(278, 0xFFFFFFFF); }, TIF_OK, 0,
         [](const ImportContext &c) {
             EXPECT_EQ(c.samplesPerPixel, 3u);
             EXPECT_EQ(c.rowsPerStrip, 0xFFFFFFFFu);
         }},
        {"PlanarConfiguration 2", [](TiffWriter &w) { w.Short(284, 2); }, TIF_ERR_FORMAT, 0, nothing},
        {"GrayResponseUnit", [](TiffWriter &w) { w.Short(290, 4); }, TIF_OK, 0,
         [](const ImportContext &c) { EXPECT_EQ(c.grayResponseUnit, 4u); }},
        {"T4Options 7", [](TiffWriter &w) { w.Long(292, 7); }, TIF_OK, 0,
         [](const ImportContext &c) { EXPECT_EQ(c.faxOptions, 7u); }},
        {"T4Options 8 is not stored", [](TiffWriter &w) { w.Long(292, 5).Long(292, 8); }, TIF_ERR_FORMAT, 0,
         [](const ImportContext &c) { EXPECT_EQ(c.faxOptions, 5u); }},
        {"T6Options 3", [](TiffWriter &w) { w.Long(293, 3); }, TIF_OK, 0,
         [](const ImportContext &c) { EXPECT_EQ(c.faxOptions, 3u); }},
        {"T6Options 4 is not stored", [](TiffWriter &w) { w.Long(293, 4); }, TIF_ERR_FORMAT, 0,
         [](const ImportContext &c) { EXPECT_EQ(c.faxOptions, 0u); }},
        {"Predictor 2", [](TiffWriter &w) { w.Short(317, 2); }, TIF_OK, 0,
         [](const ImportContext &c) { EXPECT_EQ(c.predictor, 2u); }},
        {"Predictor 3", [](TiffWriter &w) { w.Short(317, 3); }, TIF_ERR_COMPRESSION, 0,
         [](const ImportContext &c) { EXPECT_EQ(c.predictor, 3u); }},
        {"rationals", [](TiffWriter &w) {
             w.Rational(282, 7, 2).Rational(283, 9, 4).Rational(286, 11, 0).Rational(287, 0xFFFFFFFF, 13);
         }, TIF_OK, 0,
         [](const ImportContext &c) {
             // The fractions are stored as they stand, unreduced and undivided. That is why 11/0
             // passes at this stage; the walk refuses a zero denominator later, once the directory
             // has been chosen.
             EXPECT_EQ(c.xResNum, 7u);
             EXPECT_EQ(c.xResDen, 2u);
             EXPECT_EQ(c.yResNum, 9u);
             EXPECT_EQ(c.yResDen, 4u);
             EXPECT_EQ(c.xPosNum, 11u);
             EXPECT_EQ(c.xPosDen, 0u);
             EXPECT_EQ(c.yPosNum, 0xFFFFFFFFu);
             EXPECT_EQ(c.yPosDen, 13u);
         }},
        {"ResolutionUnit 3 converts what is held", [](TiffWriter &w) { w.Rational(282, 118, 1).Short(296, 3); },
         TIF_OK, 0,
         [](const ImportContext &c) {
             // The conversion scales both halves of the fraction, 118/1 to 29972/100, so nothing
             // is rounded until the division to whole dots per inch, which gives 299.
             EXPECT_EQ(c.xResNum, 118u * 254);
             EXPECT_EQ(c.xResDen, 100u);
         }},
        // Products beyond 32 bits: a zero denominator is never divided by and
        // stays zero for the directory's check to refuse; a denominator whose
        // product alone passes 32 bits gives its quotient, 0, not a wrapped one.
        {"ResolutionUnit 3 keeps a zero denominator",
         [](TiffWriter &w) { w.Rational(282, 0xFFFFFFFF, 0).Rational(283, 5, 0).Short(296, 3); }, TIF_OK, 0,
         [](const ImportContext &c) {
             // 0xFFFFFFFF * 254 does not fit 32 bits, and with a denominator of 0 there is no
             // quotient to fall back on, so the numerator stays as it was. 5 * 254 does fit and is
             // stored.
             EXPECT_EQ(c.xResNum, 0xFFFFFFFFu);
             EXPECT_EQ(c.xResDen, 0u);
             EXPECT_EQ(c.yResNum, 5u * 254);
             EXPECT_EQ(c.yResDen, 0u);
         }},
        {"ResolutionUnit 3 with a denominator of 2^30",
         [](TiffWriter &w) { w.Rational(282, 7, 0x40000000).Short(296, 3); }, TIF_OK, 0,
         [](const ImportContext &c) {
             // 2^30 * 100 passes 32 bits, so the fraction is replaced by its whole quotient over
             // 1. 7 * 254 = 1778 divided by that denominator is 0, hence 0/1.
             EXPECT_EQ(c.xResNum, 0u);
             EXPECT_EQ(c.xResDen, 1u);
         }},
        {"rational beyond the file", [](TiffWriter &w) { w.RawEntry(282, kTiffRational, 1, 3000); },
         TIF_ERR_FORMAT, 0, nothing},
        {"rational at 2^31", [](TiffWriter &w) { w.RawEntry(283, kTiffRational, 1, 0x80000000u); }, TIF_ERR_FORMAT,
         0, nothing},
        {"rational cut by the end of the file", [](TiffWriter &w) { w.RawEntry(286, kTiffRational, 1, 8 + 2 + 12); },
         TIF_ERR_FORMAT, 0, nothing},
        {"tags outside the table change nothing",
         [](TiffWriter &w) { w.Short(305, 1).Long(257, 3).Short(700, 9).RawEntry(0xFFFF, 99, 0xFFFFFFFF, 0); },
         TIF_OK, 0, [](const ImportContext &c) { EXPECT_EQ(c.imageLength, 3u); }},
        {"a refusal ends the directory: later entries are not read",
         [](TiffWriter &w) { w.Short(256, 5).Short(259, 7).Short(257, 6).Short(262, 4); }, TIF_ERR_COMPRESSION, 0,
         [](const ImportContext &c) {
             // The entries are applied as they are met: the width stood before the refused
             // Compression and is kept, while the length and the mask behind it left no trace.
             // That is also why the skip flag is still 0.
             EXPECT_EQ(c.imageWidth, 5u);
             EXPECT_EQ(c.imageLength, 0u);
             EXPECT_EQ(c.photometric, 0u);
         }},
    };
    // The whole table runs in both byte orders with the same expectations, so beyond the decoding
    // no effect may depend on the order.
    for (ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (order == ByteOrder::kBig ? " (MM)" : " (II)"));
            TiffWriter w(order);
            w.Dir();
            c.entries(w);
            EXPECT_EQ(CodeName(Decode(w.Build())), CodeName(c.rc));
            EXPECT_EQ(skip_, c.skip);
            c.check(ctx_);
        }
    }
}

// One SHORT or two fit in the entry's four value bytes, and so does one LONG; anything larger is
// stored elsewhere and the entry holds its offset. The stored array has 32-bit elements in all of
// these cases.
TEST_F(TiffEntriesTest, StripOffsetsInlineAndAtAnOffset)
{
    struct Case {
        const char *name;
        std::function<void(TiffWriter &)> entry;
        uint16_t rc;
        // Empty means that no array may be left. This holds for the failed second entry as well:
        // the first array must be gone, not kept as a fallback.
        std::vector<uint32_t> offsets;
    } cases[] = {
        {"SHORT count 1 in the entry", [](TiffWriter &w) { w.Shorts(273, {0x1234}); }, TIF_OK, {0x1234}},
        {"SHORT count 2 in the entry", [](TiffWriter &w) { w.Shorts(273, {0xFFFF, 7}); }, TIF_OK, {0xFFFF, 7}},
        {"SHORT count 3 at an offset", [](TiffWriter &w) { w.Shorts(273, {1, 0x8000, 3}); }, TIF_OK, {1, 0x8000, 3}},
        {"LONG count 1 in the entry", [](TiffWriter &w) { w.Longs(273, {0xDEADBEEF}); }, TIF_OK, {0xDEADBEEF}},
        {"LONG count 2 at an offset", [](TiffWriter &w) { w.Longs(273, {0x01020304, 0xA0B0C0D0}); }, TIF_OK,
         {0x01020304, 0xA0B0C0D0}},
        {"BYTE type", [](TiffWriter &w) { w.RawEntry(273, kTiffByte, 1, 5); }, TIF_ERR_FORMAT, {}},
        {"RATIONAL type", [](TiffWriter &w) { w.RawEntry(273, kTiffRational, 1, 5); }, TIF_ERR_FORMAT, {}},
        {"count 0", [](TiffWriter &w) { w.RawEntry(273, kTiffLong, 0, 5); }, TIF_ERR_FORMAT, {}},
        {"LONG values at 2^31", [](TiffWriter &w) { w.RawEntry(273, kTiffLong, 2, 0x80000000u); }, TIF_ERR_FORMAT,
         {}},
        {"a failed second StripOffsets leaves none",
         [](TiffWriter &w) { w.Longs(273, {1, 2}).RawEntry(273, kTiffLong, 3, 9000); }, TIF_ERR_FORMAT, {}},
        {"a second StripOffsets replaces the first", [](TiffWriter &w) { w.Longs(273, {1, 2}).Longs(273, {3}); },
         TIF_OK, {3}},
    };
    for (ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (order == ByteOrder::kBig ? " (MM)" : " (II)"));
            TiffWriter w(order);
            w.Dir();
            c.entry(w);
            // Releases what the previous round stored before the baseline is taken. Otherwise
            // those arrays would be freed during Decode() and make the difference too small.
            Close();
            int64_t before = LiveHeapBlocks();
            EXPECT_EQ(CodeName(Decode(w.Build())), CodeName(c.rc));
            // The count has to follow the pointer in every outcome, down to 0 after a failure, or
            // later code would index an array that is no longer there.
            EXPECT_EQ(ctx_.stripCount, (uint32_t)c.offsets.size());
            EXPECT_EQ(Words(ctx_.stripOffsets, ctx_.stripCount), c.offsets);
            // Only the one array stored is alive: replaced and failed arrays were released.
            EXPECT_EQ(LiveHeapBlocks() - before, c.offsets.empty() ? 0 : 1);
        }
    }
}

// The comparison with the strip count can only be made against a StripOffsets entry already met.
// Counts that come first are kept even if they turn out too few, so stripByteCountsCount may be
// smaller than stripCount and is the bound to use when reading the array.
TEST_F(TiffEntriesTest, StripByteCountsAgainstTheStripsSeenBefore)
{
    struct Case {
        const char *name;
        std::function<void(TiffWriter &)> entries;
        std::vector<uint32_t> counts; // empty: stripByteCounts null
    } cases[] = {
        {"fewer counts than strips: passed over",
         [](TiffWriter &w) { w.Longs(273, {10, 20, 30}).Longs(279, {1, 2}); }, {}},
        {"as many", [](TiffWriter &w) { w.Longs(273, {10, 20}).Shorts(279, {5, 6}); }, {5, 6}},
        {"more than strips", [](TiffWriter &w) { w.Longs(273, {10}).Shorts(279, {5, 6, 7}); }, {5, 6, 7}},
        {"before StripOffsets: kept with its own count",
         [](TiffWriter &w) { w.Longs(279, {9}).Longs(273, {10, 20, 30}); }, {9}},
        {"an earlier array stays when a later one is too short",
         [](TiffWriter &w) { w.Longs(273, {10, 20}).Longs(279, {4, 5}).Longs(279, {6}); }, {4, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffWriter w(ByteOrder::kBig);
        w.Dir();
        c.entries(w);
        // Too few counts are not an error: the entry is ignored, an earlier array stays in place,
        // and the directory as a whole is still accepted.
        EXPECT_EQ(CodeName(Decode(w.Build())), "TIF_OK");
        // Checked separately because Words() returns the same empty vector for a null array and
        // for an array of no elements.
        EXPECT_EQ(ctx_.stripByteCounts == nullptr, c.counts.empty());
        EXPECT_EQ(ctx_.stripByteCountsCount, (uint32_t)c.counts.size());
        EXPECT_EQ(Words(ctx_.stripByteCounts, ctx_.stripByteCountsCount), c.counts);
    }
}

TEST_F(TiffEntriesTest, TableArraysKeepTheirCountsAndRepeatsReleaseTheEarlier)
{
    // Three channels of 16 values. The fill makes all 48 distinct, so a shifted or swapped element
    // shows up, and the largest, 0xF000 + 47, still fits a SHORT.
    std::vector<uint32_t> map(3 * 16);
    for (uint32_t i = 0; i < map.size(); i++)
        map[i] = 0x1000 * (i % 16) + i;
    for (ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
        SCOPED_TRACE(order == ByteOrder::kBig ? "MM" : "II");
        TiffWriter w(order);
        // ColorMap and GrayResponseCurve each appear twice with different lengths, and the second
        // GrayResponseCurve even changes type from SHORT to LONG. The stored count must follow the
        // later entry each time.
        w.Dir().Shorts(320, {1, 2, 3, 4, 5, 6}).Shorts(320, map).Shorts(291, {0, 100, 200, 300});
        w.Longs(291, {7, 8}).Shorts(301, {11, 12, 13});
        int64_t before = LiveHeapBlocks();
        ASSERT_EQ(CodeName(Decode(w.Build())), "TIF_OK");
        // Five array entries but three tags: one live array for each tag, with the two replaced
        // ones released or never made.
        EXPECT_EQ(LiveHeapBlocks() - before, 3);
        EXPECT_EQ(ctx_.colorMapCount, 48u);
        EXPECT_EQ(Words(ctx_.colorMap, ctx_.colorMapCount), map);
        EXPECT_EQ(Words(ctx_.grayResponseCurve, ctx_.grayResponseCurveCount), (std::vector<uint32_t>{7, 8}));
        EXPECT_EQ(Words(ctx_.transferFunction, ctx_.transferFunctionCount), (std::vector<uint32_t>{11, 12, 13}));
        Close();
        EXPECT_EQ(LiveHeapBlocks(), before);
    }
    // The same three tags with values that lie beyond the end of the small file. Optional as these
    // tables are, an array that cannot be read refuses the directory and is not ignored.
    for (uint16_t tag : {291, 301, 320}) {
        SCOPED_TRACE(tag);
        TiffWriter w;
        w.Dir().RawEntry(tag, kTiffShort, 4, 7000);
        EXPECT_EQ(CodeName(Decode(w.Build())), "TIF_ERR_FORMAT");
    }
}

TEST_F(TiffEntriesTest, RepeatedArrayEntriesCostNoReadOfTheirArrays)
{
    // 300 entries of one tag all naming the same 16 KB of values (the first
    // 4096 words of the file itself), then one more entry of that tag. The
    // entry that stands last wins, as before; the arrays it replaced are never
    // read, so the directory costs about its own bytes plus one array.
    const uint32_t kRepeats = 300, kWords = 4096;
    struct Case {
        const char *name;
        uint16_t tag;
        bool bigLast; // the last entry names the big array too
        // Picks out the array that belongs to the tag under test, so that one loop can serve all
        // five tags.
        std::function<std::vector<uint32_t>(const ImportContext &)> stored;
    } cases[] = {
        {"StripOffsets", 273, false, [](const ImportContext &c) { return Words(c.stripOffsets, c.stripCount); }},
        {"StripByteCounts", 279, false,
         [](const ImportContext &c) { return Words(c.stripByteCounts, c.stripByteCountsCount); }},
        {"GrayResponseCurve", 291, false,
         [](const ImportContext &c) { return Words(c.grayResponseCurve, c.grayResponseCurveCount); }},
        {"TransferFunction", 301, false,
         [](const ImportContext &c) { return Words(c.transferFunction, c.transferFunctionCount); }},
        {"ColorMap", 320, false, [](const ImportContext &c) { return Words(c.colorMap, c.colorMapCount); }},
        {"ColorMap, the big one last", 320, true,
         [](const ImportContext &c) { return Words(c.colorMap, c.colorMapCount); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffWriter w;
        w.Dir();
        // Every entry names offset 0 and 4096 LONGs, that is 16384 bytes. Reading the array for
        // each of the 300 repeats would come to about 4.9 million bytes.
        for (uint32_t i = 0; i < kRepeats; i++)
            w.RawEntry(c.tag, kTiffLong, kWords, 0);
        if (c.bigLast)
            w.RawEntry(c.tag, kTiffLong, kWords, 0);
        else
            w.Longs(c.tag, {7, 8, 9});
        std::vector<uint8_t> file = w.Build();
        // Pads the file to exactly the 16384 bytes that the big array covers, so each repeat is
        // valid and cannot be turned down for its size.
        file.resize(4 * kWords, 0);
        Close();
        // Both counters run on, so they are noted after Close() and right before decoding.
        int64_t readBefore = FileBytesRead(), blocksBefore = LiveHeapBlocks();
        ASSERT_EQ(CodeName(Decode(file)), "TIF_OK");
        const int64_t read = FileBytesRead() - readBefore;
        // The limit is 32768 bytes. With the big array last, the directory's 2 + 301 * 12 = 3614
        // bytes and one array of 16384 come to about 20000, which leaves room for some extra
        // reading but not for a second big array on top.
        EXPECT_LE(read, 2 * (int64_t)file.size()) << "bytes read for a file of " << file.size();
        EXPECT_EQ(LiveHeapBlocks() - blocksBefore, 1);
        std::vector<uint32_t> words = c.stored(ctx_);
        if (c.bigLast) {
            ASSERT_EQ(words.size(), kWords);
            EXPECT_EQ(words[0], 0x002A4949u); // "II*\0" read as a little-endian word
        } else {
            EXPECT_EQ(words, (std::vector<uint32_t>{7, 8, 9}));
        }
        uint32_t at = 0;
        ASSERT_TRUE(TellPosition(&ctx_, &at));
        // Arrays are read from elsewhere in the file, whenever that happens, so the position has
        // to be brought back behind the last entry.
        EXPECT_EQ(at, w.DirectoryOffset(0) + 2 + 12 * entryCount_);
    }
    {
        SCOPED_TRACE("a repeat the file cannot hold still refuses where it stands");
        TiffWriter w;
        // The array would end at 100 + 16384, which is 100 bytes past the file. Putting off the
        // reading must not put off this check: the refusal has to come at this entry, before the
        // bad Orientation behind it is looked at.
        w.Dir().Longs(273, {1, 2}).RawEntry(273, kTiffLong, kWords, 100).Short(274, 3);
        std::vector<uint8_t> file = w.Build();
        file.resize(4 * kWords, 0);
        EXPECT_EQ(CodeName(Decode(file)), "TIF_ERR_FORMAT");
        // The good array {1, 2} named by the first entry is not used as a substitute once its
        // successor has been refused.
        EXPECT_EQ(ctx_.stripCount, 0u);
        EXPECT_EQ(ctx_.orientation, 0u); // the entry behind it was not read
    }
}

// The link to the next directory follows the last entry directly, and ReadNextDirectory reads it
// from wherever the file stands. Decoding must therefore undo every seek it made for values stored
// elsewhere.
TEST_F(TiffEntriesTest, FileIsLeftAfterTheLastEntry)
{
    for (ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
        SCOPED_TRACE(order == ByteOrder::kBig ? "MM" : "II");
        TiffWriter w(order);
        // The entries mix values held inline with rationals and arrays stored at offsets, so the
        // decoder has to leave the directory and return to it several times on the way.
        w.Dir().Long(256, 3).Rational(282, 72, 1).Shorts(258, {8, 8, 8}).Longs(273, {100, 200, 300});
        w.Longs(279, {1, 2, 3}).Shorts(320, std::vector<uint32_t>(48, 9)).Rational(287, 1, 1);
        w.Shorts(301, {1, 2}).Short(305, 5);
        ASSERT_EQ(CodeName(Decode(w.Build())), "TIF_OK");
        EXPECT_EQ(entryCount_, 9);
        uint32_t at = 0;
        ASSERT_TRUE(TellPosition(&ctx_, &at));
        EXPECT_EQ(at, w.DirectoryOffset(0) + 2 + 12 * 9);
    }
}

// Counts and offsets come straight from the file, so the size has to be checked before memory is
// asked for. The sums are the danger: 0x3FFFFFFF LONGs take 0xFFFFFFFC bytes, which fits 32 bits
// until the offset 40 is added, and 0x40000000 LONGs take 2^32, which would wrap to 0.
TEST_F(TiffEntriesTest, ValuesTheFileCannotHoldAreRefusedBeforeAllocation)
{
    // A file of about 200 bytes.
    struct Case {
        const char *name;
        uint16_t tag;
        uint16_t type;
        // SHORTs double in size when they are widened to 32-bit elements: 0x7FFFFFFF of them take
        // 0xFFFFFFFE bytes in the file but 0x1FFFFFFFC in memory, so both sizes need a check.
        uint32_t count;
        uint32_t offset;
    } cases[] = {
        {"LONG count 0x3FFFFFFF", 273, kTiffLong, 0x3FFFFFFF, 40},
        {"LONG count 0x40000000: the size does not fit 32 bits", 273, kTiffLong, 0x40000000, 40},
        {"SHORT count 0x7FFFFFFF: the array does not fit 32 bits", 279, kTiffShort, 0x7FFFFFFF, 40},
        {"SHORT count 0x10000 from the start of the file", 291, kTiffShort, 0x10000, 0},
        {"LONG count 1000 ColorMap", 320, kTiffLong, 1000, 8},
        {"LONG count 3 BitsPerSample beyond the file", 258, kTiffLong, 3, 199},
        {"one byte beyond the end", 301, kTiffLong, 2, 200 - 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffWriter w;
        w.Dir().RawEntry(c.tag, c.type, c.count, c.offset);
        std::vector<uint8_t> file = w.Build();
        // Fixes the length at 200, on which the boundary cases are built: two LONGs at 193 would
        // end at 201, one byte too far.
        file.resize(200, 0);
        int64_t allocations = HeapAllocationsMade();
        EXPECT_EQ(CodeName(Decode(file)), "TIF_ERR_FORMAT");
        // The number of allocations made is compared, not the number of live blocks, because an
        // array allocated and then freed again would go unnoticed in the latter.
        EXPECT_EQ(HeapAllocationsMade(), allocations);
    }
    {
        SCOPED_TRACE("values that end exactly at the end of the file are read");
        TiffWriter w;
        // 192 + 8 = 200, so the values use the file's very last byte. Together with the refused
        // case at 193 this pins the limit from both sides.
        w.Dir().RawEntry(301, kTiffLong, 2, 200 - 8);
        std::vector<uint8_t> file = w.Build();
        file.resize(200, 0);
        // The last byte of a little-endian LONG is its highest, so 0x42 there must come out as
        // 0x42000000. The check thus proves that the final byte was really read.
        file[199] = 0x42;
        EXPECT_EQ(CodeName(Decode(file)), "TIF_OK");
        EXPECT_EQ(Words(ctx_.transferFunction, ctx_.transferFunctionCount), (std::vector<uint32_t>{0, 0x42000000}));
    }
}

TEST_F(TiffEntriesTest, ReadEntryArrayOnItsOwn)
{
    // A LONG array at offset 16 and a SHORT array at offset 24, big-endian.
    std::vector<uint8_t> file = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE, 0x80, 0x01, 0x00, 0x02};
    ImportContext *ctx = Open(file);
    // Set by hand because ReadTiffHeader, which would normally set it, is not called here.
    ctx->bigEndian = 1;
    // An odd position where no array starts, so the check after each call can tell a restored
    // position from one that merely happens to match.
    ASSERT_TRUE(SeekTo(ctx, 5));
    struct Case {
        const char *name;
        // The entries are given as NormaliseEntry would leave them. For two SHORTs the values are
        // already in value and secondValue, so the 24 in that case is a number to return and not a
        // place to read.
        DirectoryEntry entry;
        std::vector<uint32_t> words; // empty: null
    } cases[] = {
        {"LONG count 2 at 16", {273, kTypeLong, 2, 16, 0}, {1, 0xFFFFFFFE}},
        {"SHORT count 2 at 24 is not read: the values stand in the entry", {273, kTypeShort, 2, 24, 25}, {24, 25}},
        {"SHORT count 3 at 22", {273, kTypeShort, 3, 22, 0}, {0xFFFE, 0x8001, 0x0002}},
        {"SHORT count 4 at 22 runs off the file", {273, kTypeShort, 4, 22, 0}, {}},
        {"type 9", {273, 9, 1, 1, 0}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // At offset 22 the three SHORTs start inside the second LONG: its low half FF FE gives
        // 0xFFFE, followed by 0x8001 and 0x0002. A fourth would end at 30, but the file has 28
        // bytes, so that call returns null.
        uint32_t *words = ReadEntryArray(ctx, &c.entry);
        // Where null is expected the count is passed as 0, so that an array returned by mistake is
        // not read over a count it may not have; the next check reports it.
        EXPECT_EQ(Words(words, c.words.empty() ? 0 : c.entry.count), c.words);
        EXPECT_EQ(words == nullptr, c.words.empty());
        // The array belongs to the caller, who has to give it back to filterHeap, the heap it is
        // freed from here.
        if (words)
            HeapFree(filterHeap, 0, words);
        uint32_t at = 0;
        ASSERT_TRUE(TellPosition(ctx, &at));
        EXPECT_EQ(at, 5u); // remembered and restored, also after a failure
    }
    {
        SCOPED_TRACE("allocation fails");
        int64_t live = LiveHeapBlocks();
        // Makes the next heap allocation fail. The entry is the valid one from the first case, so
        // the null can only come from the failed allocation.
        FailNthHeapAllocation(1);
        DirectoryEntry e = {273, kTypeLong, 2, 16, 0};
        EXPECT_EQ(ReadEntryArray(ctx, &e), nullptr);
        // A failed call must leave nothing behind, since the caller gets no pointer through which
        // it could free anything.
        EXPECT_EQ(LiveHeapBlocks(), live);
    }
}
