// The host's own reading of a TIFF file, written from the TIFF 6.0 structure:
// the image directory the filter imports, chosen by the filter's rules (the
// same directories passed over, the same refusals in the same order, the same
// cap on the chain and the same end to a loop), the resolution the filter
// derives, what stops the filter when it refuses the file's structure, and a
// description of the image in a person's terms. Every read is checked against
// the file's size; the work is bounded by the chain's cap and the file's bytes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The filter walks at most this many directories (a longer chain is refused).
const uint32_t kReaderMaxDirectories = 1024;

// What one directory says, read as far as its entries can be read.
struct TiffImageFacts {
    uint32_t width = 0, height = 0;
    uint32_t samplesPerPixel = 1;
    std::vector<uint32_t> bitsPerSample; // the values listed; empty without the tag (1 bit)
    uint32_t compression = 1;
    bool hasPhotometric = false;
    uint32_t photometric = 0;
    uint32_t planar = 1, predictor = 1, orientation = 1;
    uint32_t newSubfileType = 0, subfileType = 0;
    uint32_t tileWidth = 0, tileLength = 0; // both set: tiled
    bool tiled = false;                     // any of the four tile tags
    uint32_t strips = 0, rowsPerStrip = 0;
    bool hasResolution = false;
    uint32_t resolutionUnit = 2;
    // Pixels per inch as the filter derives them; false when a denominator is 0.
    bool dpiKnown = true;
    uint32_t xDpi = 300, yDpi = 300;
};

struct TiffReading {
    std::string openError;   // the system's words when the file cannot be opened
    uint64_t fileBytes = 0;
    bool tiffMark = false;   // begins with "II" or "MM"
    bool bigEndian = false;
    uint16_t version = 0;
    std::string lookalike;   // what a file that is not a TIFF looks like ("a PNG image"); may be empty
    // What the filter's reading of the structure gives: TIF_OK when it finds an
    // image directory to import, else the code it refuses the file with.
    uint16_t code = 0;
    std::string cause;       // that refusal in a person's terms; empty for TIF_OK
    uint32_t directory = 0;  // the directory imported or refused (1 = the first); 0 when none was read
    bool haveFacts = false;  // image describes that directory
    TiffImageFacts image;
    // The chain as far as it can be followed (within the cap, without a loop):
    // its directories and, of them, full images (not reduced-resolution images
    // or transparency masks).
    uint32_t directories = 0, images = 0;
};

// Reads what the file holds. Never fails: what could not be read is in code,
// cause and openError.
TiffReading ReadTiffFile(const std::string &path);

// Why the filter refused the file with code, in a person's terms, from the
// reading: the system's words for a file that cannot be opened, what the file
// is for one the structure refuses, the image's size for one too large to
// record. Empty when the reading cannot explain the code.
std::string RefusalCause(const TiffReading &reading, uint16_t code);

// For a file the filter imported: "the file holds 3 images; only the first
// (directory 1) was imported", or empty when it holds one image.
std::string MoreImagesNote(const TiffReading &reading);

// "7, JPEG": a compression code and its name; the number alone when unknown.
std::string CompressionWords(uint32_t compression);

// One line each for a person: "1728 x 2200 pixels", "1 bit per sample, 1
// sample per pixel, WhiteIsZero", "12 strips of 200 rows", "204 x 98 dpi".
std::string SizeWords(const TiffImageFacts &image);
std::string DepthWords(const TiffImageFacts &image);
std::string LayoutWords(const TiffImageFacts &image);
std::string ResolutionWords(const TiffImageFacts &image);
