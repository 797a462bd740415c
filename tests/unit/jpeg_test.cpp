// The JPEG strip decoding on its own, on the bytes of one stream: grey, YCbCr
// of several subsamplings and RGB against the library's own decode of the
// same stream; streams taller or shorter than their rows, wider or of other
// samples than the image, cut, not JPEG at all, and a progressive stream
// that claims rows its strip does not have.
#include <stdint.h>

#include <chrono>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "core/context.h"
#include "core/result_codes.h"
#include "decode/jpeg.h"
#include "tests/fixtures/encoders.h"
#include "tests/fixtures/filter_setup.h"

namespace {

// Samples are interleaved and wrap modulo 256, with a different slope in x for each component, so
// a swapped channel or a shifted row changes the bytes. With seed 2, the sample at x = 1, y = 1, c
// = 2 is 5 + 7 + 140 = 152.
std::vector<uint8_t> Samples(uint32_t width, uint32_t height, uint32_t components, uint32_t seed)
{
    std::vector<uint8_t> out((size_t)width * height * components);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < components; ++c)
                out[((size_t)y * width + x) * components + c] = (uint8_t)(x * (3 + c) + y * (5 + seed) + c * 70);
    return out;
}


JpegStreamOptions Kind(uint32_t components, bool ycbcr, int h = 2, int v = 2)
{
    JpegStreamOptions o;
    o.components = components;
    o.ycbcr = ycbcr;
    o.h = h;
    o.v = v;
    return o;
}

// A progressive stream whose frame header claims height rows.
std::vector<uint8_t> ClaimingRows(std::vector<uint8_t> stream, uint32_t height)
{
    // Writing the bound as i + 8 < size, not i < size - 8, avoids unsigned wrap on a very short
    // stream and keeps the writes at i + 5 and i + 6 in range.
    for (size_t i = 0; i + 8 < stream.size(); ++i) {
        if (stream[i] == 0xFF && stream[i + 1] == 0xC2) {
            // After the two marker bytes come a two-byte length and one precision byte, so the
            // height sits at offsets 5 and 6, high byte first: 65000 becomes 0xFD, 0xE8.
            stream[i + 5] = (uint8_t)(height >> 8);
            stream[i + 6] = (uint8_t)height;
            break;
        }
    }
    return stream;
}

TEST(JpegRows, StreamsIntoRows)
{
    EnsureFilterLoaded();
    // 37 x 19 is a multiple of neither 8 nor 16, so the RGB image ends in partial blocks both
    // ways, under each subsampling used below.
    const std::vector<uint8_t> grey = Samples(40, 24, 1, 1), rgb = Samples(37, 19, 3, 2);
    JpegStreamOptions progressive = Kind(1, false);
    progressive.progressive = true;
    // Cut well inside its scan, past the headers.
    std::vector<uint8_t> cut = EncodeJpeg(Samples(200, 64, 1, 4), 200, 64, Kind(1, false));
    cut.resize(cut.size() * 3 / 4);
    std::vector<uint8_t> noise(3000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = (uint8_t)(i * 131 + i / 7);
    // Only the two SOI bytes are valid JPEG; the next byte is 2 * 131 modulo 256 = 6, which does
    // not begin a marker.
    noise[0] = 0xFF;
    noise[1] = 0xD8;

    struct Case {
        const char *name;
        std::vector<uint8_t> stream;
        uint32_t photometric, width, rows, components;
        uint16_t code;
        // Zero here skips the pixel comparison, for refused streams and for those accepted with no
        // rows.
        uint32_t decodedRows; // compared with the library's own decode of the stream
    };
    const Case cases[] = {
        {"grey", EncodeJpeg(grey, 40, 24, Kind(1, false)), 1, 40, 24, 1, TIF_OK, 24},
        {"YCbCr 2 x 2, odd size", EncodeJpeg(rgb, 37, 19, Kind(3, true)), 6, 37, 19, 3, TIF_OK, 19},
        {"YCbCr 2 x 1", EncodeJpeg(rgb, 37, 19, Kind(3, true, 2, 1)), 6, 37, 19, 3, TIF_OK, 19},
        {"YCbCr 1 x 1", EncodeJpeg(rgb, 37, 19, Kind(3, true, 1, 1)), 6, 37, 19, 3, TIF_OK, 19},
        {"RGB, not converted", EncodeJpeg(rgb, 37, 19, Kind(3, false)), 2, 37, 19, 3, TIF_OK, 19},
        {"taller than its rows: cut", EncodeJpeg(grey, 40, 24, Kind(1, false)), 1, 40, 10, 1, TIF_OK, 10},
        {"shorter than its rows", EncodeJpeg(grey, 40, 8, Kind(1, false)), 1, 40, 24, 1, TIF_OK, 8},
        {"progressive", EncodeJpeg(grey, 40, 24, progressive), 1, 40, 24, 1, TIF_OK, 24},
        {"wider than the image", EncodeJpeg(grey, 40, 24, Kind(1, false)), 1, 39, 24, 1, TIF_ERR_FORMAT, 0},
        {"narrower than the image", EncodeJpeg(grey, 40, 24, Kind(1, false)), 1, 41, 24, 1, TIF_ERR_FORMAT, 0},
        {"grey where RGB is wanted", EncodeJpeg(grey, 40, 24, Kind(1, false)), 6, 40, 24, 3, TIF_ERR_FORMAT, 0},
        {"cut in its scan: the library fills it", cut, 1, 200, 64, 1, TIF_OK, 64},
        {"not a JPEG stream after its SOI", noise, 1, 40, 24, 1, TIF_OK, 0},
        {"a progressive stream claiming 65000 rows for a strip of 16",
         ClaimingRows(EncodeJpeg(Samples(1000, 16, 1, 3), 1000, 16, progressive), 65000), 1, 1000, 16, 1, TIF_OK,
         0},
        {"no bytes", {}, 1, 40, 24, 1, TIF_OK, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImportContext ctx = {};
        ctx.photometric = c.photometric;
        const uint32_t rowBytes = c.width * c.components;
        // The fill value marks bytes the decoder has not written, which the check on the tail
        // relies on.
        std::vector<uint8_t> out((size_t)rowBytes * c.rows, 0xEE);
        // No case expects 12345, so a call that leaves the count unset fails, also when it returns
        // an error.
        uint32_t decoded = 12345;
        const auto start = std::chrono::steady_clock::now();
        // For the empty stream data() may be null, with a size of zero.
        EXPECT_EQ(DecodeJpegRows(&ctx, c.stream.data(), (uint32_t)c.stream.size(), out.data(), rowBytes, c.width,
                                 c.rows, c.components, false, &decoded),
                  c.code);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // The bound matters most for the claimed 65000 rows: work must not grow with the header's
        // height.
        EXPECT_LT(took.count(), 1.0);
        EXPECT_EQ(decoded, c.decodedRows);
        if (c.code == TIF_OK && c.decodedRows > 0) {
            const std::vector<uint8_t> want = DecodeJpegStream(c.stream, {}, c.components, c.photometric == 6);
            const size_t bytes = (size_t)c.decodedRows * rowBytes;
            // This must stop the test, because std::equal below reads that many bytes from want
            // without checking its end.
            ASSERT_GE(want.size(), bytes);
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + bytes, want.begin()));
            // Rows the stream lacks stay untouched: with 8 of 24 rows decoded, 320 bytes are
            // compared and the other 640 must still be 0xEE.
            EXPECT_TRUE(std::all_of(out.begin() + bytes, out.end(), [](uint8_t b) { return b == 0xEE; }));
        }
        // Codec state can outlive the decode call in the context, so each case releases its own,
        // whether the decode succeeded or not.
        FreeStageBuffers(&ctx);
        EXPECT_EQ(ctx.codec, nullptr);
    }
}

} // namespace
