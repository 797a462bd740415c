// Release of what a running stage holds in the context: its heap blocks and
// the GDI objects of a scaled band. Each is released once and its field
// cleared, so the stage's own release and the attempt's clean-up never meet.
#include "core/context.h"

#include "core/heap.h"

void FreeStageBuffers(ImportContext *ctx)
{
    void *blocks[] = {ctx->entryArray, ctx->paletteRecord, ctx->readBuffer,    ctx->workBuffer,
                      ctx->codeBlock,  ctx->expandedStrip, ctx->stringTable, ctx->bandBuffer};
    for (void *block : blocks) {
        if (block != NULL)
            HeapFree(filterHeap, 0, block);
    }
    ctx->entryArray = NULL;
    ctx->paletteRecord = NULL;
    ctx->readBuffer = NULL;
    ctx->workBuffer = NULL;
    ctx->codeBlock = NULL;
    ctx->expandedStrip = NULL;
    ctx->stringTable = NULL;
    ctx->bandBuffer = NULL;
    ctx->bandBits = NULL; // it pointed into one of them
    if (ctx->codec != NULL && ctx->releaseCodec != NULL)
        ctx->releaseCodec(ctx->codec);
    ctx->codec = NULL;
    ctx->releaseCodec = NULL;
}

void DeleteBandObjects(ImportContext *ctx)
{
    if (ctx->hdcBand != NULL) {
        DeleteDC(ctx->hdcBand);
        ctx->hdcBand = NULL;
    }
    if (ctx->hBandBitmap != NULL) {
        DeleteObject(ctx->hBandBitmap);
        ctx->hBandBitmap = NULL;
    }
}

void ReleaseStageResources(ImportContext *ctx)
{
    DeleteBandObjects(ctx);
    FreeStageBuffers(ctx);
}
