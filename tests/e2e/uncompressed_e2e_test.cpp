// Uncompressed images end to end: every corpus case imported as a host does,
// the metafile played and compared pixel by pixel with the image's colours;
// scaled imports checked for bounds, band layout and the pixels that the
// nearest-neighbour stretching of GDI gives (COLORONCOLOR; the monochrome
// path's black-on-white reduction).
#include <gtest/gtest.h>

#include <algorithm>

#include "host/import/import_file.h"
#include "host/preview/wmf_player.h"
#include "tests/fixtures/corpus.h"
#include "tests/fixtures/images.h"
#include "tests/unit/import_harness.h"
#include "tests/unit/metafile_check.h"

namespace {

// Writes the case to disk and returns its path, so that the import reads a real file. The file is
// named after the case, so a second call for the same case overwrites the first file.
std::string CaseFile(const CorpusCase &c)
{
    // Made on the first call and shared by both kinds of test for the rest of the process.
    static const std::string dir = MakeTempDir("quill-uncompressed-e2e");
    std::string path = dir + "/" + c.name + ".tif";
    // ASSERT_TRUE returns without a value and so cannot be used in a function with a result. A
    // failed write is recorded here and the path is still returned.
    EXPECT_TRUE(WriteFileBytes(path, MakeTiff(c.image, c.options)));
    return path;
}

// The result refers into the corpus passed in, so the caller must keep that vector alive and
// unchanged; passing a temporary would leave the reference dangling.
const CorpusCase &FindCase(const std::vector<CorpusCase> &corpus, const std::string &name)
{
    for (const CorpusCase &c : corpus)
        if (c.name == name)
            return c;
    throw std::runtime_error("no corpus case " + name);
}

// Whole dots per inch of one axis. The division drops any fraction, and both denominators must be
// non-zero.
uint32_t FileDpi(const CorpusCase &c, bool vertical)
{
    if (!c.options.withResolution)
        return 300; // the TIFF default resolution
    return vertical ? c.options.yResNum / c.options.yResDen : c.options.xResNum / c.options.xResDen;
}

TEST(UncompressedE2e, EveryCaseDrawsTheImagePixelForPixel)
{
    std::vector<CorpusCase> corpus = UncompressedCorpus();
    ASSERT_FALSE(corpus.empty());
    for (const CorpusCase &c : corpus) {
        SCOPED_TRACE(c.name);
        ImportOptions options;
        ImportOutcome out = ImportTiffFile(CaseFile(c), options);
        ASSERT_EQ(out.hostError, "");
        ASSERT_EQ(out.code, 0);
        const TestImage &img = c.image;
        // Without scaling one image pixel is one device unit, so the bounds are the image size
        // itself and the lambda below can pass its coordinates on unchanged.
        EXPECT_EQ(std::vector<int32_t>(out.bounds, out.bounds + 4),
                  (std::vector<int32_t>{0, 0, (int32_t)img.width, (int32_t)img.height}));
        EXPECT_EQ(out.unitsPerInch, FileDpi(c, false));
        EXPECT_TRUE(metafile_check::RecordedSoundly(out.metafile, out.bounds[2], out.bounds[3],
                                                    [&](uint32_t x, uint32_t y) { return ExpectedColor(img, x, y, 1); }));
    }
}

// ---- scaled imports ----

// Source index for destination index d, stretching sw source pixels onto dw.
uint32_t SourceIndex(uint64_t d, uint64_t sw, uint64_t dw, bool vertical)
{
    // Takes the source pixel under the centre of the destination pixel; the -1 sends a centre
    // lying exactly on a boundary to the lower source pixel. Stretching 2 onto 3, d = 1 gives (3 *
    // 2 - 1) / 6 = 0, so the sources are 0, 0, 1. With equal sizes the result is d.
    if (dw >= sw)
        return (uint32_t)(((2 * d + 1) * sw - 1) / (2 * dw));
    // When reducing, the two axes keep different pixels. Reducing 4 onto 2, rows give (0 + 2) / 4
    // = 0 and (8 + 2) / 4 = 2, while columns give (8 - 2) / 4 = 1 and (16 - 2) / 4 = 3.
    if (vertical)
        return (uint32_t)((2 * d * sw + dw) / (2 * dw));
    return (uint32_t)((2 * (d + 1) * sw - dw) / (2 * dw));
}

// The destination group of source pixel s when reducing sw onto dw.
uint32_t Group(uint64_t s, uint64_t sw, uint64_t dw) { return (uint32_t)(((2 * s + 1) * dw - 1) / (2 * sw)); }

// One strip of the image and the device rows it lands on. Bands follow each other without gap or
// overlap on both sides; height can be 0 when a few image rows scale to less than one device row.
struct Band {
    uint32_t top, rows;      // image rows
    uint32_t yTop, height;   // device rows
};

struct Scaling {
    uint32_t devDpiX, devDpiY, xDpi, yDpi, zoomNum, zoomDen;
    uint32_t width, height, devBits, rowBytes;
};

// Works out the expected geometry from the case and the options alone, independently of the
// import's output, so that the two can be compared.
Scaling ScalingFor(const CorpusCase &c, const ImportOptions &o)
{
    Scaling s{};
    s.devDpiX = (uint32_t)o.deviceDpiX;
    s.devDpiY = (uint32_t)o.deviceDpiY;
    s.xDpi = FileDpi(c, false);
    s.yDpi = FileDpi(c, true);
    s.zoomNum = o.zoomNum;
    s.zoomDen = o.zoomDen;
    // Multiplies in 64 bits before the single truncating division: 1001 pixels at 300 dpi on a 96
    // dpi device at 1/1 give 96096 / 300 = 320. A very narrow image still gets one column.
    s.width = std::max<uint64_t>(1, (uint64_t)s.devDpiX * c.image.width * s.zoomNum / ((uint64_t)s.xDpi * s.zoomDen));
    // Must round exactly as the band bottoms in ScaledBands do; then the last band, which ends at
    // the image height, ends at this height too.
    s.height = (uint32_t)((uint64_t)s.devDpiY * s.zoomNum * c.image.height / ((uint64_t)s.zoomDen * s.yDpi));
    uint32_t planesBits = (uint32_t)(o.devicePlanes * o.deviceBits);
    // A 1-bit image takes the monochrome path on every device. Otherwise the depth is rounded up
    // to 4, 8 or 24, and a 32-bit device also uses 24.
    s.devBits = c.image.BitsPerPixel() == 1 || planesBits <= 1 ? 1 : planesBits <= 4 ? 4 : planesBits <= 8 ? 8 : 24;
    // Device rows are padded to a multiple of 4 bytes: 320 pixels of 24 bits give 7711 / 8 = 963,
    // cut down to 960.
    s.rowBytes = ((s.width * s.devBits + 31) / 8) & ~3u;
    return s;
}

// Bands of at most 32000 bytes of image bits and about 60000 bytes of device bits.
std::vector<Band> ScaledBands(const TestImage &img, const Scaling &s)
{
    uint32_t stride = (img.RowBytes() + 3) & ~3u;
    // An image that fits the limit stays whole; otherwise the band takes as many full rows as fit.
    // A stride of 3004 gives 10 rows, since 11 would need 33044 bytes.
    uint32_t h = (uint64_t)img.height * stride <= 32000 ? img.height : 32000 / stride;
    // Turns the device rows that fit into image rows by the inverse scale. With 960 bytes per
    // device row 62 rows fit, and from 300 dpi to 96 dpi at 1/1 that is 62 * 300 / 96 = 193 image
    // rows.
    uint64_t limit = (uint64_t)(60000 / s.rowBytes) * s.zoomDen * s.yDpi / ((uint64_t)s.zoomNum * s.devDpiY);
    // At least one row, even if a single device row exceeds the limit; with h at 0 the loop below
    // would never advance.
    h = (uint32_t)std::max<uint64_t>(1, std::min<uint64_t>(h, limit));
    std::vector<Band> bands;
    uint32_t yTop = 0;
    for (uint32_t top = 0; top < img.height; top += h) {
        uint32_t rows = std::min(h, img.height - top);
        // Scales the distance from the image's top instead of adding up band heights, so rounding
        // errors do not pile up. Bands of 10 rows from 300 to 96 dpi end at 3, 6, 9, 12 and 16, so
        // the fifth is 4 rows high and the others 3.
        uint32_t bottom =
            (uint32_t)((uint64_t)(top + rows) * s.zoomNum * s.devDpiY / ((uint64_t)s.zoomDen * s.yDpi));
        bands.push_back({top, rows, yTop, bottom - yTop});
        yTop = bottom;
    }
    return bands;
}

// The one colour that a 1-bit conversion makes white: of a colour table the
// entry nearest to white, the lowest index on ties; for 24-bit images white.
uint32_t WhiteColour(const TestImage &img)
{
    if (img.samples == 3)
        return 0xFFFFFF;
    // Builds a one-row image whose pixel i has the value i, keeping the other properties of the
    // original, so that ExpectedColor yields the colour table entry by entry. This serves grey
    // images as well as palettes.
    uint32_t n = 1u << img.bitsPerSample;
    TestImage table = img;
    table.width = n;
    table.height = 1;
    table.pixels.assign(table.RowBytes(), 0);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t bit = i * img.bitsPerSample;
        // Packs from the high bits down: with 4 bits, value 2 starts at bit 8 and becomes 0x20 in
        // byte 1, then value 3 fills the low half to give 0x23.
        table.pixels[bit / 8] |= (uint8_t)(i << (8 - img.bitsPerSample - bit % 8));
    }
    uint32_t best = 0;
    uint64_t bestDistance = UINT64_MAX;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t e = ExpectedColor(table, i, 0, 1);
        int64_t dr = 255 - (int64_t)(e >> 16), dg = 255 - (int64_t)((e >> 8) & 255), db = 255 - (int64_t)(e & 255);
        uint64_t distance = (uint64_t)(dr * dr + dg * dg + db * db);
        // The strict comparison keeps the lowest index on ties. The result is a colour, not an
        // index, so other entries of the same colour count as white too.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = e;
        }
    }
    return best;
}

// The expected picture of one band, or false where no simple rule applies.
bool ExpectedBand(const TestImage &img, const Scaling &s, const Band &b, bool paletteDevice,
                  std::vector<uint32_t> *pixels)
{
    const uint32_t dw = s.width, dh = b.height;
    pixels->assign((size_t)dw * dh, 0);
    // Equal sizes count as enlarging. If one axis grows while the other shrinks, both flags are
    // false and the monochrome path gives up.
    bool enlarging = dw >= img.width && dh >= b.rows;
    bool reducing = dw < img.width && dh < b.rows;
    if (s.devBits == 1) {
        const uint32_t white = WhiteColour(img);
        if (enlarging) {
            for (uint32_t y = 0; y < dh; y++)
                for (uint32_t x = 0; x < dw; x++) {
                    // Each band is stretched on its own, so the row is looked up within the band's
                    // rows and then moved down by b.top; looking it up over the whole image would
                    // pick other rows near band edges.
                    uint32_t c = ExpectedColor(img, SourceIndex(x, img.width, dw, false),
                                               b.top + SourceIndex(y, b.rows, dh, true), 1);
                    (*pixels)[(size_t)y * dw + x] = c == white ? 0xFFFFFF : 0;
                }
            return true;
        }
        if (!reducing)
            return false;
        // Black on white: white only when every pixel of the group is white.
        std::fill(pixels->begin(), pixels->end(), 0xFFFFFF);
        // Goes over the source rather than the destination, because one dark pixel anywhere in a
        // group must blacken it. Reducing 3 onto 2, Group puts pixels 0 and 1 in group 0 and pixel
        // 2 in group 1.
        for (uint32_t sy = 0; sy < b.rows; sy++)
            for (uint32_t sx = 0; sx < img.width; sx++)
                if (ExpectedColor(img, sx, b.top + sy, 1) != white)
                    (*pixels)[(size_t)Group(sy, b.rows, dh) * dw + Group(sx, img.width, dw)] = 0;
        return true;
    }
    // A palette device shows exactly only the colours of the image's own table.
    if (paletteDevice && img.samples == 3)
        return false;
    // SourceIndex chooses its rule per axis, so this also covers bands that grow one way and
    // shrink the other.
    for (uint32_t y = 0; y < dh; y++)
        for (uint32_t x = 0; x < dw; x++)
            (*pixels)[(size_t)y * dw + x] = ExpectedColor(img, SourceIndex(x, img.width, dw, false),
                                                          b.top + SourceIndex(y, b.rows, dh, true), 1);
    return true;
}

// Checks in order of dependence: the size first, then the band layout, then the pixels, since each
// later step uses the earlier figures to index.
TEST(UncompressedE2e, ScaledImportsMatchTheStretchedImage)
{
    std::vector<CorpusCase> corpus = UncompressedCorpus();
    const char *images[] = {"none_8bit_black_is_zero_w1001_bands", "none_rgb_w33_mm", "none_1bit_w1001_two_bands",
                            "none_4bit_palette_w1001_bands", "none_8bit_palette_w33_mm", "none_rgb_w1001_bands"};
    struct Device {
        const char *name;
        int planes, bits;
    } devices[] = {{"monochrome", 1, 1}, {"8-bit palette", 1, 8}, {"24-bit", 1, 24}, {"32-bit", 1, 32}};
    struct Zoom {
        uint16_t num, den;
    } zooms[] = {{1, 1}, {1, 2}, {3, 2}};
    int run = 0;
    for (const char *name : images) {
        const CorpusCase &c = FindCase(corpus, name);
        std::string path = CaseFile(c);
        for (const Device &d : devices)
            for (const Zoom &z : zooms) {
                ImportOptions o;
                o.scale = true;
                // Alternates the window option from run to run instead of doubling the runs. Each
                // image has 12 runs, an even number, so a given device and zoom gets the same
                // setting for every image.
                o.window = (run++ % 2) == 1;
                o.zoomNum = z.num;
                o.zoomDen = z.den;
                o.devicePlanes = d.planes;
                o.deviceBits = d.bits;
                SCOPED_TRACE(std::string(name) + " on " + d.name + " at " + std::to_string(z.num) + "/" +
                             std::to_string(z.den) + (o.window ? " with window" : ""));
                ImportOutcome out = ImportTiffFile(path, o);
                ASSERT_EQ(out.hostError, "");
                ASSERT_EQ(out.code, 0);
                EXPECT_EQ(out.unscaled, 0);
                Scaling s = ScalingFor(c, o);
                ASSERT_EQ(std::vector<int32_t>(out.bounds, out.bounds + 4),
                          (std::vector<int32_t>{0, 0, (int32_t)s.width, (int32_t)s.height}));
                EXPECT_EQ(out.unitsPerInch, s.devDpiX);
                EXPECT_TRUE(metafile_check::RecordedSoundly(out.metafile, out.bounds[2], out.bounds[3]));

                std::vector<Band> bands = ScaledBands(c.image, s);
                std::vector<harness::BlitBand> drawn, expected;
                // Bands that round to no device rows draw nothing, so they are left out of both
                // lists and the import may record them or not.
                for (const harness::BlitBand &b : harness::DibBitBltBands(harness::Records(out.metafile)))
                    if (b.height > 0)
                        drawn.push_back(b);
                for (const Band &b : bands)
                    if (b.height > 0)
                        expected.push_back({(int)b.yTop, (int)b.height, (int)s.width});
                // Must stop on a mismatch, as the loop below indexes both lists by the same i.
                ASSERT_EQ(drawn.size(), expected.size());
                for (size_t i = 0; i < drawn.size(); i++) {
                    EXPECT_EQ(drawn[i].yDst, expected[i].yDst) << "band " << i;
                    EXPECT_EQ(drawn[i].height, expected[i].height) << "band " << i;
                    EXPECT_EQ(drawn[i].width, expected[i].width) << "band " << i;
                }

                Raster raster;
                std::string error;
                ASSERT_TRUE(
                    PlayMetafile(out.metafile.data(), out.metafile.size(), s.width, s.height, &raster, &error))
                    << error;
                for (const Band &b : bands) {
                    std::vector<uint32_t> want;
                    // Bands without a simple rule skip only the pixel comparison; their layout has
                    // been checked above.
                    if (!ExpectedBand(c.image, s, b, d.bits == 8, &want))
                        continue;
                    for (uint32_t y = 0; y < b.height; y++)
                        for (uint32_t x = 0; x < s.width; x++)
                            ASSERT_EQ(raster.At(x, b.yTop + y), want[(size_t)y * s.width + x])
                                << "device pixel " << x << "," << b.yTop + y << " of the band at image row " << b.top;
                }
            }
    }
}

// Different resolutions per axis reveal a mix-up of the two: width follows 150 and height 75,
// while the units per inch follow the horizontal one.
TEST(UncompressedE2e, ScaledToUnequalDeviceResolutions)
{
    std::vector<CorpusCase> corpus = UncompressedCorpus();
    const CorpusCase &c = FindCase(corpus, "none_rgb_w1001_bands");
    ImportOptions o;
    o.scale = true;
    o.window = true;
    o.deviceDpiX = 150;
    o.deviceDpiY = 75;
    ImportOutcome out = ImportTiffFile(CaseFile(c), o);
    ASSERT_EQ(out.code, 0);
    Scaling s = ScalingFor(c, o);
    ASSERT_EQ(out.bounds[2], (int32_t)s.width);
    ASSERT_EQ(out.bounds[3], (int32_t)s.height);
    EXPECT_EQ(out.unitsPerInch, 150u);
    EXPECT_TRUE(metafile_check::RecordedSoundly(out.metafile, out.bounds[2], out.bounds[3]));
    Raster raster;
    std::string error;
    ASSERT_TRUE(PlayMetafile(out.metafile.data(), out.metafile.size(), s.width, s.height, &raster, &error)) << error;
    for (const Band &b : ScaledBands(c.image, s)) {
        std::vector<uint32_t> want;
        // Here a band without an expected picture is a failure, so no band can drop out of the
        // comparison unnoticed.
        ASSERT_TRUE(ExpectedBand(c.image, s, b, false, &want));
        for (uint32_t y = 0; y < b.height; y++)
            for (uint32_t x = 0; x < s.width; x++)
                ASSERT_EQ(raster.At(x, b.yTop + y), want[(size_t)y * s.width + x]) << x << "," << b.yTop + y;
    }
}

} // namespace
