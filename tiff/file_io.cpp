// File access for the TIFF reader: absolute seeks that count only when the file
// reports the position asked for, exact reads, and numbers in the file's byte
// order. No function here reads or writes beyond the buffer it is given.
#include "tiff/file_io.h"

bool SeekTo(ImportContext *ctx, uint32_t offset)
{
    if (offset > kLastReachableOffset)
        return false;
    DWORD reached = SetFilePointer(ctx->hFile, (LONG)offset, NULL, FILE_BEGIN);
    // INVALID_SET_FILE_POINTER is above every offset accepted here.
    return reached == offset;
}

bool TellPosition(ImportContext *ctx, uint32_t *offset)
{
    DWORD at = SetFilePointer(ctx->hFile, 0, NULL, FILE_CURRENT);
    if (at == INVALID_SET_FILE_POINTER)
        return false;
    *offset = (uint32_t)at;
    return true;
}

bool ReadUpTo(ImportContext *ctx, void *buffer, uint32_t count, uint32_t *delivered)
{
    DWORD got = 0;
    if (!ReadFile(ctx->hFile, buffer, count, &got, NULL))
        return false;
    // A platform may never report more than was asked; guard the caller anyway.
    *delivered = (uint32_t)got > count ? count : (uint32_t)got;
    return true;
}

bool ReadExact(ImportContext *ctx, void *buffer, uint32_t count)
{
    uint32_t delivered = 0;
    return ReadUpTo(ctx, buffer, count, &delivered) && delivered == count;
}

bool FileHolds(ImportContext *ctx, uint32_t offset, uint32_t length)
{
    if (length == 0)
        return true;
    uint64_t last = (uint64_t)offset + length - 1;
    if (last > kLastReachableOffset)
        return false;
    uint8_t probe;
    return SeekTo(ctx, (uint32_t)last) && ReadExact(ctx, &probe, 1);
}

uint32_t FileBytesUpTo(ImportContext *ctx, uint32_t offset, uint32_t limit)
{
    if (FileHolds(ctx, offset, limit))
        return limit;
    uint32_t held = 0, missing = limit; // FileHolds(offset, held), not FileHolds(offset, missing)
    while (missing - held > 1) {
        uint32_t mid = held + (missing - held) / 2;
        if (FileHolds(ctx, offset, mid))
            held = mid;
        else
            missing = mid;
    }
    return held;
}

uint16_t FileWord16(const ImportContext *ctx, const uint8_t *p)
{
    if (ctx->bigEndian)
        return (uint16_t)((p[0] << 8) | p[1]);
    return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t FileWord32(const ImportContext *ctx, const uint8_t *p)
{
    if (ctx->bigEndian)
        return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
    return p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
