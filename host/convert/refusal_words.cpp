// A file's description in a person's words: the cause of a refusal, worded
// from what tiff/'s note says ended the walk (never deciding it again), the
// note on a file of several images, and the lines --info shows.
#include <stdio.h>

#include "core/context.h"
#include "core/result_codes.h"
#include "host/convert/file_description.h"
#include "tiff/directory.h"
#include "tiff/file_io.h"

namespace {

// Taking 64 bits lets the file's size and the 32-bit counts share one conversion. A caller that
// adds 1 to a 32-bit value must widen it first, as the page number is below, or the sum wraps
// before it gets here.
std::string Num(uint64_t v) { return std::to_string(v); }

// Only exactly 1 takes the singular, so 0 reads "0 bits". The two forms are whole phrases with
// their own leading space, which lets PagesWords vary the opening of a bracket with the same call.
const char *Plural(uint64_t n, const char *one, const char *many) { return n == 1 ? one : many; }

// The default keeps a sentence whole for a tag not listed here: ArrayCause then gives "an entry
// with no values".
const char *TagName(uint32_t tag)
{
    switch (tag) {
    case 256: return "ImageWidth";
    case 257: return "ImageLength";
    case 258: return "BitsPerSample";
    case 273: return "StripOffsets";
    case 279: return "StripByteCounts";
    case 282: return "XResolution";
    case 283: return "YResolution";
    case 286: return "XPosition";
    case 287: return "YPosition";
    case 291: return "GrayResponseCurve";
    case 301: return "TransferFunction";
    case 320: return "ColorMap";
    default: return "an entry";
    }
}

std::string BitsList(const std::vector<uint32_t> &bits)
{
    std::string text;
    for (size_t i = 0; i < bits.size(); ++i)
        text += (i ? ", " : "") + Num(bits[i]);
    return text;
}

// "4 samples per pixel, CMYK": the samples with what the photometric says they are.
std::string SamplesCause(const ImageFacts &f, uint32_t samples)
{
    std::string text = Num(samples) + Plural(samples, " sample per pixel", " samples per pixel");
    // photometric is 0 when the directory has no such tag, and 0 is also a real value
    // (WhiteIsZero). Without this test a two-sample image lacking the tag would be called grey
    // with alpha.
    if (f.hasPhotometric) {
        if (f.photometric == 5)
            return text + ", CMYK";
        if (f.photometric == 2 && samples == 4)
            return text + ", RGB with alpha";
        if ((f.photometric == 0 || f.photometric == 1) && samples == 2)
            return text + ", grey with alpha";
    }
    return text;
}

// Orientation 1 has no case and would get the default's words, so LayoutWords asks only about
// other values.
const char *OrientationWords(uint32_t v)
{
    switch (v) {
    case 2: return "mirrored left to right";
    case 3: return "rotated 180 degrees";
    case 4: return "mirrored top to bottom";
    case 5: return "transposed";
    case 6: return "rotated 90 degrees";
    case 7: return "transversed";
    case 8: return "rotated 270 degrees";
    default: return "not a TIFF orientation";
    }
}

std::string BeyondTheFile(const FileDescription &d) { return "the end of the " + Num(d.fileBytes) + "-byte file"; }

// Where a value at offset lies: past the 2 GiB the filter can seek to, or
// past the end of the file.
std::string Beyond(const FileDescription &d, uint64_t offset)
{
    // The seek limit is tested first, so an offset past both limits is blamed on the limit:
    // 3000000000 in a 4000-byte file lies beyond "the 2 GiB", 5000 beyond "the end of the
    // 4000-byte file".
    return offset > kLastReachableOffset ? std::string("the 2 GiB the filter can seek to") : BeyondTheFile(d);
}

// Compressions libtiff's tools decode, which tiffcp -c lzw rewrites in LZW:
// CCITT Group 3 and 4, JPEG, Deflate (both codes), LZMA, Zstandard, WebP.
bool TiffcpDecodes(uint32_t compression)
{
    switch (compression) {
    case 3:
    case 4:
    case 7:
    case 8:
    case 32946:
    case 34925:
    case 50000:
    case 50001: return true;
    // A compression not listed is still named in the refusal but gets no tiffcp advice: 34712
    // gives just "compression 34712, JPEG 2000".
    default: return false;
    }
}

// An array entry the walk would not take, by the fault it found.
std::string ArrayCause(const FileDescription &d)
{
    const TiffReadingNote &n = d.note;
    const std::string name = TagName(n.tag);
    // The three named faults lie in the entry itself. Whatever else arrives here is worded as
    // values out of reach, with the note's value read as their offset: 12 StripOffsets at 5000 in
    // a 4000-byte file "lie beyond the end of the 4000-byte file".
    switch (n.arrayFault) {
    case kArrayFaultType: return name + " of field type " + Num(n.type) + ", not SHORT or LONG";
    case kArrayFaultEmpty: return name + " with no values";
    case kArrayFaultWords: return name + " with " + Num(n.count) + " values";
    default:
        return "the " + Num(n.count) + " values of " + name + " at offset " + Num(n.value) + " lie beyond " +
               Beyond(d, n.value);
    }
}

// The entry that refused the file, in words.
std::string EntryCause(const FileDescription &d, const std::vector<uint32_t> &values)
{
    const TiffReadingNote &n = d.note;
    const ImageFacts &f = d.image;
    // The refused value is taken from the note, not from d.image. ReadFacts goes on through the
    // whole directory and lets a later entry with the same tag win, so the image's facts may show
    // a different value from the one that ended the walk.
    const uint32_t v = n.value;
    switch (n.tag) {
    case 254:
        // tiffset changes the file in place, hence the advice to work on a copy. The values
        // written differ between the two tags because NewSubfileType holds flags, none set for a
        // plain image, while SubfileType is a code in which 1 is the full-resolution image.
        return "one page of a multi-page document (NewSubfileType " + Num(v) +
               "); tiffset -s 254 0 on a copy of it marks it a single image, which is read";
    case 255:
        return "one page of a multi-page document (SubfileType " + Num(v) +
               "); tiffset -s 255 1 on a copy of it marks it a single image, which is read";
    case 258:
        // One tag can refuse the file for three reasons, and the result code separates the first:
        // on a depth refusal the values matter, so three values of 16 give "3 samples of 16, 16,
        // 16 bits".
        if (d.code == TIF_ERR_DEPTH)
            return Num(n.count) + " samples of " + BitsList(values) + " bits";
        if (n.arrayFault != kArrayFaultNone)
            return ArrayCause(d);
        // A count from 2 to 16 is read as the number of samples: 4 values with photometric 5
        // become "4 samples per pixel, CMYK". Counts outside that range, 0 and 1 included, are
        // reported as they are.
        return n.count > 1 && n.count <= 16 ? SamplesCause(f, n.count) : "BitsPerSample with " + Num(n.count) + " values";
    case 259:
        return "compression " + CompressionWords(v) +
               (TiffcpDecodes(v) ? "; tiffcp -c lzw IN.tif OUT.tif rewrites it in LZW, which is read" : "");
    case 274: return "orientation " + Num(v) + " (" + OrientationWords(v) + ")";
    case 277: return SamplesCause(f, v);
    case 282:
    case 283:
    case 286:
    // These four tags hold rationals of 8 bytes, too large for the entry's 4-byte value field, so
    // v is the offset of the value and not the value itself.
    case 287: return std::string("the ") + TagName(n.tag) + " value at offset " + Num(v) + " lies beyond " + Beyond(d, v);
    case 284:
        return v == 2 ? "planar (separate planes); tiffcp -p contig IN.tif OUT.tif interleaves them, which is read"
                      : "PlanarConfiguration " + Num(v) + ", not a TIFF one";
    case 292: return "T4Options " + Num(v) + " (options TIFF 6.0 does not define)";
    case 293: return "T6Options " + Num(v) + " (options TIFF 6.0 does not define)";
    case 317: return "predictor " + Num(v) + (v == 3 ? " (floating point)" : "");
    default: return ArrayCause(d);
    }
}

} // namespace

// The cause of a refusal in a directory the walk reads on its way to a later
// image (the walk checks the entries of every directory it passes), which
// says so, since the image asked for is not the one at fault.
static std::string OnTheWay(const FileDescription &d, const std::string &cause)
{
    // With images in directories 1, 3 and 5 and page 2 asked for, a refusal in directory 2 is
    // introduced by "directory 2, read on the way to image 3: "; one in directory 5 concerns the
    // image itself and is left alone. The page must be checked against pages.size() before it is
    // used as an index, because the chain may hold fewer images than the page asked for.
    const uint32_t reached = d.note.directory;
    if (cause.empty() || reached == 0 || d.page >= d.pages.size() || reached >= d.pages[d.page].directory)
        return cause;
    return "directory " + Num(reached) + ", read on the way to image " + Num((uint64_t)d.page + 1) + ": " + cause;
}

// Any advice must follow the first "; " of a cause, and the cause itself must not contain one.
// DescribeFile cuts there when the extended reading takes the file, so "planar (separate planes);
// tiffcp ..." becomes "planar (separate planes); without --strict it is read".
static std::string CauseInWalk(const FileDescription &d, const std::vector<uint32_t> &refusedValues)
{
    const TiffReadingNote &n = d.note;
    const ImageFacts &f = d.image;
    const std::string which = "directory " + Num(n.directory);
    // What the note's value and count mean depends on the stop: a version, an offset, a number of
    // images found, or the pixels and bits of a row. Each case must read them as the walk set them
    // for that stop.
    switch (n.stop) {
    case kTiffStopHeader:
        return d.fileBytes == 0 ? std::string("the file is empty")
                                : "the file is " + Num(d.fileBytes) + Plural(d.fileBytes, " byte", " bytes") +
                                      " long, too short for a TIFF header";
    case kTiffStopByteOrder:
        return d.lookalike.empty() ? "not a TIFF at all" : "not a TIFF at all (it looks like " + d.lookalike + ")";
    case kTiffStopVersion:
        return n.value == 43 ? std::string("BigTIFF (version 43)") : "TIFF version " + Num(n.value) + ", not 42";
    case kTiffStopFirstOffset: return "the first directory's offset " + Num(n.value) + " lies inside the header";
    case kTiffStopDirectoryOffset:
        if (n.offset > kLastReachableOffset)
            return which + " lies at offset " + Num(n.offset) + ", beyond the 2 GiB that can be reached";
        return which + " lies at offset " + Num(n.offset) + ", beyond " + BeyondTheFile(d);
    case kTiffStopNoEntries: return which + " has no entries";
    case kTiffStopEntryAllowance:
        // Directories that shared no bytes could not together hold more entries than the file has
        // room for, so passing that bound shows that they overlap.
        return "its directories overlap: the " + Num(n.directory) + " walked hold more entries than the " +
               Num(d.fileBytes) + "-byte file has room for";
    case kTiffStopEntryCut:
        return which + " is cut short: the file ends inside its " + Num(n.entryCount) + " entries";
    case kTiffStopEntry: return EntryCause(d, refusedValues);
    case kTiffStopArrayRead:
        return "the " + Num(n.count) + " values of " + TagName(n.tag) + " at offset " + Num(n.value) + " cannot be read";
    case kTiffStopLink: return "the file ends before the link after " + which;
    case kTiffStopNoImage:
        // A count above 0 means that the chain has images but not the one asked for: 3 images and
        // page 4, counted from 0, give "the file holds 3 images, so there is no image 5".
        if (n.value > 0)
            return "the file holds " + Num(n.value) + Plural(n.value, " image", " images") + ", so there is no image " +
                   Num((uint64_t)d.page + 1);
        return "every directory is a reduced-resolution image or a transparency mask: there is no full image";
    case kTiffStopLoop: return "the directory chain loops: " + which + " leads back to an earlier one";
    case kTiffStopChainCap: return "the directory chain is longer than " + Num(kMaxDirectories) + " directories";
    case kTiffStopNoStrips:
        // A tiled image records its data under TileOffsets instead of StripOffsets, so tiling is
        // looked for before the missing tag is blamed. Any one tile tag sets tiled, which is why
        // the sizes are shown only when both are nonzero.
        if (f.tiled)
            return (f.tileWidth && f.tileLength
                        ? "tiled (TileWidth " + Num(f.tileWidth) + ", TileLength " + Num(f.tileLength) + ")"
                        : std::string("tiled")) +
                   "; tiffcp -s IN.tif OUT.tif rewrites it in strips, which are read";
        return "the image has no StripOffsets";
    case kTiffStopZero:
        if (n.tag == 256 || n.tag == 257)
            return std::string("the image's ") + TagName(n.tag) + " is 0";
        return std::string("the image's ") + TagName(n.tag) + " has a denominator of 0";
    case kTiffStopDepth:
        if (n.count == 1)
            return Num(n.value) + Plural(n.value, " bit", " bits") + " per sample";
        return Num(n.count) + " samples of " + Num(n.value) + Plural(n.value, " bit", " bits");
    case kTiffStopRowBytes:
        return "rows of " + Num(n.value) + " pixels of " + Num(n.count) + " bits are too long to hold";
    case kTiffStopFaxUncompressed:
        return "CCITT Group 3 uncompressed mode (T4Options " + Num(n.value) + "), which is not decoded";
    case kTiffStopPieces:
        return "tiles or planes that the directory does not describe in full (too few offsets or byte counts, "
               "or a tile width that is not a multiple of 16)";
    // A stop without words gives an empty cause. OnTheWay passes it through unchanged, and
    // DescribeFile then does not try the extended reading.
    default: return std::string();
    }
}

// Needs the finished description: OnTheWay looks up d.pages and CauseInWalk reads d.image, so Walk
// calls this only after ReadFacts and CountChain.
std::string StructureCause(const FileDescription &d, const std::vector<uint32_t> &refusedValues)
{
    return OnTheWay(d, CauseInWalk(d, refusedValues));
}

std::string RefusalCause(const FileDescription &d, uint16_t code)
{
    if (code == TIF_OK)
        return std::string();
    // The import met the same refusal as the walk, so the walk's cause explains it. A different
    // code means that the two ended in different places, and the cases below apply.
    if (code == d.code)
        return d.cause;
    // The structure is sound by tiff/'s reading: the refusal came later.
    if (d.code == TIF_OK && d.haveFacts && code == TIF_ERR_FORMAT) {
        const ImageFacts &f = d.image;
        // Either side alone is enough to refuse. The size comes first because the directory states
        // it outright, whereas damaged data is only what remains when nothing more definite fits.
        if (f.width > kMaxMetafileExtent || f.height > kMaxMetafileExtent)
            return "the image is " + SizeWords(f) + ", more than a metafile's " + Num(kMaxMetafileExtent) +
                   " units a side";
        // The flag rests on the 9-bit Clear code, 256. Packed from the high bit it begins with the
        // byte 0x80; packed from the low bit its eight zeros fill the first byte and its 1 lands
        // in the lowest bit of the second.
        if (d.oldStyleLzw)
            return "its LZW codes are old-style, in the reverse bit order some early writers used; tiffcp -c lzw "
                   "IN.tif OUT.tif rewrites them as TIFF 6.0 does, which is read";
        return "its strip data is cut short or damaged";
    }
    if (code == TIF_ERR_PARAM && !d.openError.empty())
        return d.openError;
    // The one processor exception a file itself raises: TIFF 6.0's densities
    // value / 10^GrayResponseUnit, scaled by a divisor formed in 32 bits.
    if (code == TIF_ERR_EXCEPTION && d.code == TIF_OK && d.haveFacts && d.image.grayResponseCurveCount > 0 &&
        d.image.grayResponseUnit >= 31)
        return "GrayResponseUnit " + Num(d.image.grayResponseUnit) +
               ": its GrayResponseCurve is divided by 2 x 10^" + Num(d.image.grayResponseUnit) +
               ", which wraps to 0 in 32 bits, and the division faults";
    // GrayResponseUnit 30 still ends here: 2 x 10^30 is 2^31 x 5^30, which leaves 2^31 in 32 bits.
    // From 31 on the product has 2^32 as a factor and leaves 0.
    return std::string();
}

std::string MoreImagesNote(const FileDescription &d)
{
    if (d.code != TIF_OK || d.images < 2)
        return std::string();
    // A chain counted up to tiff/'s cap holds at least that many.
    const std::string holds = "the file holds " + std::string(d.chainCapped ? "at least " : "") + Num(d.images);
    // Image and directory numbers part company once a directory is passed over: with images in
    // directories 1, 3 and 5, page 1 is image 2 in directory 3. For the same reason the first
    // image need not be in directory 1.
    if (d.page > 0)
        return holds + " images; image " + Num((uint64_t)d.page + 1) + " (directory " + Num(d.directory) +
               ") was imported";
    return holds + " images; only the first (directory " + Num(d.directory) + ") was imported";
}

std::string CompressionWords(uint32_t compression)
{
    struct Name {
        uint32_t code;
        const char *name;
    };
    // TIFF 6.0 and the codes in common use since.
    static const Name names[] = {
        {1, "none"},          {2, "CCITT Modified Huffman"}, {3, "CCITT Group 3 fax"},
        {4, "CCITT Group 4 fax"}, {5, "LZW"},               {6, "old-style JPEG"},
        {7, "JPEG"},          {8, "Deflate"},               {9, "JBIG"},
        {32766, "NeXT 2-bit"}, {32771, "CCITT RLEW"},        {32773, "PackBits"},
        {32809, "ThunderScan"}, {32946, "Deflate"},          {34661, "JBIG"},
        {34676, "SGI LogLuv"}, {34677, "SGI LogL"},          {34712, "JPEG 2000"},
        {34887, "LERC"},       {34925, "LZMA"},              {50000, "Zstandard"},
        {50001, "WebP"},       {52546, "JPEG XL"},
    };
    // Two codes may share a name, as 8 and 32946 do for Deflate, so the number always goes in
    // front.
    for (const Name &n : names)
        if (n.code == compression)
            return Num(compression) + ", " + n.name;
    return Num(compression) + (compression == 0 ? ", not a TIFF compression" : ", unknown");
}

std::string SizeWords(const ImageFacts &f) { return Num(f.width) + " x " + Num(f.height) + " pixels"; }

std::string DepthWords(const ImageFacts &f)
{
    std::string bits = f.bitsPerSample.empty() ? "1" : BitsList(f.bitsPerSample);
    // The singular needs a lone value of 1, or no values, which stands for the default of 1 bit.
    // Three samples of one bit read "1, 1, 1 bits per sample".
    const bool one = f.bitsPerSample.empty() || (f.bitsPerSample.size() == 1 && f.bitsPerSample[0] == 1);
    std::string text = bits + (one ? " bit per sample, " : " bits per sample, ") + Num(f.samplesPerPixel) +
                       Plural(f.samplesPerPixel, " sample per pixel", " samples per pixel");
    if (!f.hasPhotometric)
        return text + ", no PhotometricInterpretation";
    // The position in the array is the photometric code. The empty string at 7 keeps CIELab at 8,
    // and the bound of 9 below must follow the array's length. Codes 7 and 9 upwards are shown by
    // number, as "photometric 7".
    static const char *const kinds[] = {"WhiteIsZero", "BlackIsZero", "RGB", "palette", "transparency mask",
                                        "CMYK", "YCbCr", "", "CIELab"};
    const char *kind = f.photometric < 9 ? kinds[f.photometric] : "";
    return text + ", " + (*kind ? std::string(kind) : "photometric " + Num(f.photometric));
}

std::string LayoutWords(const ImageFacts &f)
{
    std::string text;
    // Rows are left out where they add nothing: no RowsPerStrip value, or one that covers the
    // whole height. A height of 2200 with 200 rows a strip gives "11 strips of 200 rows"; with
    // 2200 or more it gives "1 strip".
    if (f.tiled)
        text = f.tileWidth && f.tileLength ? "tiled, " + Num(f.tileWidth) + " x " + Num(f.tileLength) + " tiles"
                                           : std::string("tiled");
    else if (f.strips == 1 || f.rowsPerStrip == 0 || f.rowsPerStrip >= f.height)
        text = f.strips == 1 ? "1 strip" : Num(f.strips) + " strips";
    else
        text = Num(f.strips) + Plural(f.strips, " strip", " strips") + " of " + Num(f.rowsPerStrip) +
               Plural(f.rowsPerStrip, " row", " rows");
    if (f.planar == 2)
        text += ", planar (separate planes)";
    if (f.orientation != 1)
        text += ", orientation " + Num(f.orientation) + " (" + OrientationWords(f.orientation) + ")";
    return text;
}

std::string ResolutionWords(const ImageFacts &f)
{
    // Must come before the numbers are used, since ReadFacts sets both to 0 when no resolution can
    // be derived.
    if (!f.dpiKnown)
        return "a resolution with a denominator of 0";
    std::string text = Num(f.xDpi) + " x " + Num(f.yDpi) + " dpi";
    if (!f.hasResolution)
        return "none given (taken as " + text + ")";
    // The numbers are already pixels per inch; the bracket only says which unit the file used.
    if (f.resolutionUnit == 3)
        return text + " (given per centimetre)";
    if (f.resolutionUnit == 1)
        return text + " (no absolute unit)";
    return text;
}

std::string PagesWords(const FileDescription &d)
{
    std::string text = Num(d.pages.size()) + Plural(d.pages.size(), " (directory ", " (directories ");
    for (size_t i = 0; i < d.pages.size(); ++i)
        text += (i ? ", " : "") + Num(d.pages[i].directory);
    return text + ")";
}

// Needs facts that were read: the pages of a description made without pageFacts hold only defaults
// and would show as "0 x 0 pixels".
std::string PageWords(const ImageFacts &f)
{
    return SizeWords(f) + ", " + DepthWords(f) + ", compression " + CompressionWords(f.compression);
}
