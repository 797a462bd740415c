// File access with the reader's rules: every seek is absolute and counts only
// when it lands where asked (offsets of 2^31 and above cannot be reached);
// an exact read of a short count is a failure. Structure reads never reverse bits.
#pragma once

#include <stdint.h>

#include "core/context.h"

// A seek takes a signed 32-bit distance, so the reachable offsets end below 2^31.
enum : uint32_t { kLastReachableOffset = 0x7FFFFFFFu };

bool SeekTo(ImportContext *ctx, uint32_t offset);
bool TellPosition(ImportContext *ctx, uint32_t *offset);
// Reads exactly count bytes at the current position.
bool ReadExact(ImportContext *ctx, void *buffer, uint32_t count);
// Reads up to count bytes; *delivered gets how many arrived. False when the read fails.
bool ReadUpTo(ImportContext *ctx, void *buffer, uint32_t count, uint32_t *delivered);
// True when the file holds every byte of [offset, offset + length): probed with a
// one-byte read of the last, so that no buffer is sized from a length the file
// cannot fill. Restores no position: callers seek afterwards.
bool FileHolds(ImportContext *ctx, uint32_t offset, uint32_t length);
// The number of bytes the file holds from offset on, up to at most limit, found
// with one-byte probes: no work buffer need be larger. Restores no position.
uint32_t FileBytesUpTo(ImportContext *ctx, uint32_t offset, uint32_t limit);

// Numbers of the TIFF structure in the file's byte order.
uint16_t FileWord16(const ImportContext *ctx, const uint8_t *p);
uint32_t FileWord32(const ImportContext *ctx, const uint8_t *p);
