// Directory entries: byte-order conversion and normalisation of one 12-byte
// entry, the 26 interpreted tags, and array values read into 32-bit words.
// A refusal leaves the entry that gave it in ctx->note.
#pragma once

#include <stdint.h>

#include "core/context.h"

struct DirectoryEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;       // the single value, or the offset of the values
    uint32_t secondValue; // the second SHORT of a SHORT entry with count 2
};

enum : uint16_t { kTypeShort = 3, kTypeLong = 4 };
enum : uint32_t { kEntryBytes = 12 }; // one entry in the file

// Converts 12 raw entry bytes from the file's byte order and normalises them.
DirectoryEntry NormaliseEntry(const ImportContext *ctx, const uint8_t raw[12]);

uint16_t ReadDirectoryEntries(ImportContext *ctx, uint16_t entryCount, uint32_t *skipDirectory);
// A new array of entry.count words from filterHeap, or null; the caller frees it.
uint32_t *ReadEntryArray(ImportContext *ctx, const DirectoryEntry *entry);
bool IsSupportedCompression(const ImportContext *ctx, uint32_t compression);

// The part a subfile tag (NewSubfileType, SubfileType, PhotometricInterpretation)
// plays in the walk: a page of several refuses the file (unless the host asked
// for the extended reading), a reduced-resolution image or transparency mask
// is passed over.
enum SubfileRole : uint32_t { kSubfileNone, kSubfilePassOver, kSubfilePage };
uint32_t SubfileRule(const ImportContext *ctx, uint16_t tag, uint32_t value);
// What a directory is to a reader that counts the chain, from the entries at
// the current position by SubfileRule: kSubfileNone for an image. *whole is
// false when the file ends inside the entries; else the file stands at the link.
uint32_t ReadDirectoryRole(ImportContext *ctx, uint16_t entryCount, bool *whole);

// XResolution, YResolution and ResolutionUnit as the walk takes them: for a
// reader that goes over a directory's entries itself, each entry in file order
// after ApplyDirectoryDefaults leaves the resolution as the walk does (TIF_OK
// for any other tag; a rational that cannot be read is TIF_ERR_FORMAT).
uint16_t ActOnResolutionEntry(ImportContext *ctx, const DirectoryEntry *entry);
