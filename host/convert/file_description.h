// What a file is and why the filter refuses it, for a person: the file walked
// by tiff/'s own code (the directory chosen or refused, and what ended the
// walk, from its reading note), then the facts of that directory and the rest
// of the chain counted through tiff/'s readers and caps. The host itself reads
// only what tiff/ has no reason to: the first bytes of a file that is not a
// TIFF, the values a person is shown, and the words.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "core/reading_note.h"
#include "host/import/import_file.h"

// What one directory says, read entry by entry as far as the file holds them.
struct ImageFacts {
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
    // GrayResponseUnit (TIFF 6.0 default 2) and the values of the
    // GrayResponseCurve the walk read (0 without one).
    uint32_t grayResponseUnit = 2, grayResponseCurveCount = 0;
};

// One image of the chain (a page): the directory that holds it and, when
// asked for, what it says.
struct PageFacts {
    uint32_t directory = 0; // 1 = the first
    ImageFacts image;
};

struct FileDescription {
    std::string openError; // the system's words when the file cannot be opened
    uint64_t fileBytes = 0;
    bool tiffMark = false; // begins with "II" or "MM"
    bool bigEndian = false;
    uint16_t version = 0;
    std::string lookalike; // what a file that is not a TIFF looks like ("a PNG image"); may be empty
    // What tiff/'s walk gives: TIF_OK when it chooses an image directory, else
    // the code it refuses the file with, and its note of what ended the walk.
    uint16_t code = 0;
    TiffReadingNote note = {};
    std::string cause;      // that refusal in a person's terms; empty for TIF_OK
    uint32_t directory = 0; // the directory imported or refused (1 = the first); 0 when none was read
    uint32_t page = 0;      // the image of the chain asked for, 0 the first (the extended reading)
    bool haveFacts = false; // image describes that directory
    ImageFacts image;
    // The chain as far as tiff/'s rules follow it: its directories and, of
    // them, full images (not reduced-resolution images or transparency masks).
    uint32_t directories = 0, images = 0;
    bool chainCapped = false; // the count stopped at tiff/'s cap: the chain holds at least these
    // The image's first strip begins as old-style LZW does (codes in the
    // reverse bit order some early writers used: a first byte of 0 and a
    // second whose low bit is set, the Clear code written from its low end).
    bool oldStyleLzw = false;
    // Each of those images, in chain order (images of them); with their facts
    // when DescribeFile was asked for them.
    std::vector<PageFacts> pages;
};

// Describes what the file holds, read as an import with options reads it (the
// extended reading and its page, when asked for); with pageFacts, the facts of
// every image of the chain too. Never fails: what could not be read is in
// code, cause and openError.
FileDescription DescribeFile(const std::string &path, const ImportOptions &options, bool pageFacts = false);

// Why the filter refused the file with code, in a person's terms: the
// system's words for a file that cannot be opened, what the file is for one
// the structure refuses, the image's size for one too large to record. Empty
// when the description cannot explain the code.
std::string RefusalCause(const FileDescription &description, uint16_t code);

// For a file the filter imported: "the file holds 3 images; only the first
// (directory 1) was imported", or empty when it holds one image.
std::string MoreImagesNote(const FileDescription &description);

// "7, JPEG": a compression code and its name; the number alone when unknown.
std::string CompressionWords(uint32_t compression);

// One line each for a person: "1728 x 2200 pixels", "1 bit per sample, 1
// sample per pixel, WhiteIsZero", "12 strips of 200 rows", "204 x 98 dpi".
std::string SizeWords(const ImageFacts &image);
std::string DepthWords(const ImageFacts &image);
std::string LayoutWords(const ImageFacts &image);
std::string ResolutionWords(const ImageFacts &image);
// The images of the chain, "3 (directories 1, 3, 5)"; and one image on a line,
// "1728 x 2200 pixels, 1 bit per sample, 1 sample per pixel, WhiteIsZero,
// compression 4, CCITT Group 4 fax".
std::string PagesWords(const FileDescription &description);
std::string PageWords(const ImageFacts &image);

// The cause of the refusal the walk's note records, in a person's terms
// (description.cpp's part of DescribeFile, worded in refusal_words.cpp).
std::string StructureCause(const FileDescription &description, const std::vector<uint32_t> &refusedValues);
