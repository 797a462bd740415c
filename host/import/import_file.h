// What a host application does with the filter: get its options block, set the
// flags, import one file against a reference device, and take the metafile's
// bytes, or save them as a file. The native build links the filter directly
// and describes the reference device; the Windows build loads quill_tif.flt
// and uses the screen.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/win32.h"

struct ImportOptions {
    bool useInfo = true; // false: pass a null options block
    bool scale = false;  // FilterInfo flag bit 0
    bool window = false; // FilterInfo flag bit 2
    bool extended = false; // FilterInfo flag bit 7, with page
    uint32_t page = 0;
    uint16_t zoomNum = 1;
    uint16_t zoomDen = 1;
    // The reference device (native build only; Windows uses the screen DC).
    int deviceDpiX = 96;
    int deviceDpiY = 96;
    int devicePlanes = 1;
    int deviceBits = 32;
};

struct ImportOutcome {
    uint16_t code = 0;          // the filter's result code
    int32_t bounds[4] = {0, 0, 0, 0};
    uint32_t unitsPerInch = 0;
    uint16_t unscaled = 0;      // as the filter left it in the options block
    std::vector<uint8_t> metafile; // the memory metafile's bytes on success
    std::string hostError;      // set when the host side itself failed (not the filter)
};

// Loads the filter once per process (native: its process-attach entry point;
// Windows: LoadLibraryA of modulePath, or quill_tif.flt beside the program).
bool LoadFilter(const std::string &modulePath, std::string *error);

ImportOutcome ImportTiffFile(const std::string &path, const ImportOptions &options);

// The same import, leaving the metafile to the caller: on success *metafile is
// the filter's metafile (the caller deletes it) and outcome.metafile is empty;
// otherwise *metafile is null.
ImportOutcome ImportTiffFileToMetafile(const std::string &path, const ImportOptions &options, HMETAFILE *metafile);

// A metafile's bytes, the handle left as it is; false when it gives none.
bool CopyMetafileBits(HMETAFILE metafile, std::vector<uint8_t> *bytes);

// The 22-byte header of a placeable WMF from bounds and units per inch.
// Returns false (and no header) when the bounds do not fit 16 bits or the
// units per inch are 0 or above 65535.
constexpr size_t kPlaceableHeaderBytes = 22;
bool MakePlaceableHeader(const int32_t bounds[4], uint32_t unitsPerInch, uint8_t header[kPlaceableHeaderBytes]);

// Writes headerBytes of header, then the metafile's bytes, into the new, empty
// file open as fd (for reading and writing), without a copy of the whole
// metafile in memory: native straight from the metafile's own storage, Windows
// through a mapping of the file. False, with the file's content unknown, when
// it cannot be written.
bool WriteMetafile(HMETAFILE metafile, const uint8_t *header, size_t headerBytes, int fd);

// Natively: the metafile of the next import on this thread is recorded straight
// into fd (a new, empty file open for reading and writing), behind room for the
// placeable header, so that it never stands whole in memory; -1 withdraws a
// request the import did not take. On Windows it does nothing.
void RecordNextMetafileInto(int fd);
// Puts the placeable header in front of a metafile recorded into fd, after
// writing there once more what the file refused during the import (a full
// volume may have room again).
enum RecordedMetafile {
    kRecordedWhole,    // fd holds the whole file
    kWriteItOut,       // recorded in memory, or the plain metafile is wanted (headerBytes 0): WriteMetafile
    kRecordingRefused, // the file still refuses the rest (errno): a second file would need room for a second copy
};
RecordedMetafile CompleteRecordedMetafile(HMETAFILE metafile, const uint8_t *header, size_t headerBytes, int fd);

// The bytes of a metafile recorded into fd (RecordNextMetafileInto), mapped
// for reading so that they need no copy in memory: natively, when the whole
// metafile is in the file; never on Windows. Unmapped when destroyed.
struct MappedMetafile {
    const uint8_t *data = nullptr;
    size_t size = 0;
    MappedMetafile() = default;
    MappedMetafile(const MappedMetafile &) = delete;
    MappedMetafile &operator=(const MappedMetafile &) = delete;
    ~MappedMetafile();
    void *base = nullptr; // the mapping, from the file's start
    size_t length = 0;
};
bool MapRecordedMetafile(HMETAFILE metafile, int fd, MappedMetafile *mapped);
