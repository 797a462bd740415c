// Directory entries: byte-order conversion and normalisation of one 12-byte
// entry, the 26 interpreted tags, and array values read into 32-bit words.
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
bool IsSupportedCompression(uint32_t compression);
