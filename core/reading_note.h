// TiffReadingNote: what ended tiff/'s reading of a file's structure, beside
// the result code, or where it reached: filled by tiff/ as the walk goes, so
// that a host can say why a file is refused from the rules themselves. The
// filter never reads it, and no host sees it through the module's exports.
#pragma once

#include <stdint.h>

// What ended the reading (TiffReadingNote::stop) and which fields say more.
enum TiffStop : uint32_t {
    kTiffStopNone = 0,        // an image directory was chosen and accepted
    kTiffStopHeader,          // the 8 bytes of the header cannot be read
    kTiffStopByteOrder,       // no "II" or "MM"
    kTiffStopVersion,         // value: the version number
    kTiffStopFirstOffset,     // value: the first directory's offset, inside the header
    kTiffStopDirectoryOffset, // offset: where the directory's entry count cannot be read
    kTiffStopNoEntries,       // the directory's entry count is 0
    kTiffStopEntryAllowance,  // the walk's entries would fill more bytes than the file has
    kTiffStopEntryCut,        // entry: the entry that cannot be read in full
    kTiffStopEntry,           // the entry that refused: entry, tag, type, count, value, arrayFault
    kTiffStopArrayRead,       // the entry of a kept array that cannot be read after the entries
    kTiffStopLink,            // the link after the directory cannot be read
    kTiffStopNoImage,         // the chain ended before an image, or before the page asked for: value, the images passed
    kTiffStopLoop,            // the directory's link leads back to one walked
    kTiffStopChainCap,        // the link leads to one directory more than the cap
    kTiffStopNoStrips,        // the chosen directory has no StripOffsets
    kTiffStopZero,            // tag: ImageLength or ImageWidth is 0, or the rational whose denominator is
    kTiffStopDepth,           // count: samples per pixel, value: bits per sample
    kTiffStopRowBytes,        // count: bits per pixel, value: the image's width
    kTiffStopFaxUncompressed, // value: T4Options, whose bit 1 asks for Group 3 uncompressed mode
    kTiffStopPieces,          // tiles or planes (extended) that the directory does not describe in full
};

// Why an array entry cannot be taken (TiffReadingNote::arrayFault).
enum TiffArrayFault : uint32_t {
    kArrayFaultNone = 0,
    kArrayFaultType,       // neither SHORT nor LONG
    kArrayFaultEmpty,      // a count of 0
    kArrayFaultWords,      // count words do not fit 32 bits
    kArrayFaultBeyondFile, // the file does not hold the values
};

struct TiffReadingNote {
    uint32_t stop;       // a TiffStop
    uint32_t directory;  // the directory reached, 1 = the first; 0 before it
    uint32_t offset;     // where that directory starts
    uint32_t entryCount; // its entries
    // The entry of kTiffStopEntry, kTiffStopEntryCut and kTiffStopArrayRead
    // (entry counts from 0), or the numbers another stop names.
    uint32_t entry;
    uint32_t tag, type, count, value;
    uint32_t arrayFault; // a TiffArrayFault
};
