// JPEG strips: each strip's stream is decoded by libjpeg-turbo after the
// tables of JPEGTables, to greyscale or RGB (YCbCr converted by the library,
// as libtiff asks it), cut at the strip's rows, straight into one bottom-up
// band (the strip driver is whole_strips.cpp). The library's errors return
// through setjmp in the one function that calls it, whose frame holds nothing
// that needs unwinding; its working memory is bounded by the strip's pixels.
#include "decode/jpeg.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>

#include "core/checked.h"
#include "core/heap.h"
#include "core/result_codes.h"
#include "decode/whole_strips.h"
#include "tiff/file_io.h"

uint64_t JpegBound(uint32_t n) { return (uint64_t)n * 4 * 64 * 3; }

// The library's state for one import, from filterHeap.
struct JpegCodec {
    struct jpeg_decompress_struct cinfo;
    struct jpeg_error_mgr errors;
    jmp_buf jump;
    bool created;
    uint32_t rowsDone; // kept here, not in a local, across a longjmp
};

static void JpegErrorExit(j_common_ptr cinfo)
{
    JpegCodec *codec = (JpegCodec *)cinfo->client_data;
    longjmp(codec->jump, 1);
}

// Warnings (corrupt data the library gets past) are not printed; the filter
// never writes to the console.
static void JpegOutputMessage(j_common_ptr) {}

static void ReleaseJpeg(void *p)
{
    JpegCodec *codec = (JpegCodec *)p;
    if (codec->created)
        jpeg_destroy_decompress(&codec->cinfo);
    HeapFree(filterHeap, 0, codec);
}

// The codec, made on first use with the tables of JPEGTables, which the file
// must hold whole.
static uint16_t EnsureCodec(ImportContext *ctx, JpegCodec **out)
{
    if (ctx->codec != NULL) {
        *out = (JpegCodec *)ctx->codec;
        return TIF_OK;
    }
    JpegCodec *codec = (JpegCodec *)HeapAlloc(filterHeap, HEAP_ZERO_MEMORY, sizeof(JpegCodec));
    if (codec == NULL)
        return TIF_ERR_ALLOC;
    ctx->codec = codec;
    ctx->releaseCodec = ReleaseJpeg;
    codec->cinfo.err = jpeg_std_error(&codec->errors);
    codec->errors.error_exit = JpegErrorExit;
    codec->errors.output_message = JpegOutputMessage;
    codec->cinfo.client_data = codec;
    uint8_t *tables = NULL;
    const uint32_t count = ctx->jpegTablesCount;
    if (count > 4) { // tables in the entry itself could not even hold SOI and EOI
        if (!FileHolds(ctx, ctx->jpegTablesOffset, count))
            return TIF_ERR_FORMAT;
        tables = (uint8_t *)HeapAlloc(filterHeap, 0, count);
        if (tables == NULL)
            return TIF_ERR_ALLOC;
        if (!SeekTo(ctx, ctx->jpegTablesOffset) || !ReadExact(ctx, tables, count)) {
            HeapFree(filterHeap, 0, tables);
            return TIF_ERR_FORMAT;
        }
    }
    if (setjmp(codec->jump)) {
        HeapFree(filterHeap, 0, tables);
        return TIF_ERR_FORMAT;
    }
    jpeg_create_decompress(&codec->cinfo);
    codec->created = true;
    if (tables != NULL) {
        // An abbreviated stream of tables only: the library keeps them for
        // the strips' streams (libjpeg's "abbreviated datastreams").
        jpeg_mem_src(&codec->cinfo, tables, count);
        jpeg_read_header(&codec->cinfo, FALSE);
        jpeg_abort_decompress(&codec->cinfo);
        HeapFree(filterHeap, 0, tables);
    }
    *out = codec;
    return TIF_OK;
}

uint16_t DecodeJpegRows(ImportContext *ctx, const uint8_t *in, uint32_t n, uint8_t *out, int64_t rowStride,
                        uint32_t width, uint32_t rows, uint32_t components, bool bgr, uint32_t *decodedRows)
{
    *decodedRows = 0;
    JpegCodec *codec;
    uint16_t rc = EnsureCodec(ctx, &codec);
    if (rc != TIF_OK || n == 0)
        return rc;
    struct jpeg_decompress_struct *cinfo = &codec->cinfo;
    codec->rowsDone = 0;
    if (setjmp(codec->jump)) {
        // The rows decoded before the library gave up stand; the rest are not written.
        jpeg_abort_decompress(cinfo);
        *decodedRows = codec->rowsDone;
        return TIF_OK;
    }
    jpeg_mem_src(cinfo, in, n);
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_abort_decompress(cinfo);
        return TIF_OK;
    }
    if (cinfo->image_width != width || cinfo->num_components != (int)components || cinfo->data_precision != 8) {
        jpeg_abort_decompress(cinfo);
        return TIF_ERR_FORMAT;
    }
    if (components == 3) {
        // TIFF says what the samples are: YCbCr (6) is converted, RGB is not.
        cinfo->jpeg_color_space = ctx->photometric == 6 ? JCS_YCbCr : JCS_RGB;
        cinfo->out_color_space = bgr ? JCS_EXT_BGR : JCS_RGB;
    } else {
        cinfo->jpeg_color_space = JCS_GRAYSCALE;
        cinfo->out_color_space = JCS_GRAYSCALE;
    }
    // Whole-image buffers (progressive or multi-scan streams) beyond the
    // strip's own coefficients and a margin fail rather than grow: jmemnobs
    // has no backing store. 2 bytes per coefficient, blocks rounded up.
    const uint64_t coefficients = ((uint64_t)width + 16) * ((uint64_t)rows + 16) * components * 2;
    const uint64_t limit = coefficients + (8u << 20);
    cinfo->mem->max_memory_to_use = limit > 0x7FFFFFFF ? 0x7FFFFFFF : (long)limit;
    jpeg_start_decompress(cinfo);
    const uint32_t wanted = cinfo->output_height < rows ? cinfo->output_height : rows;
    while (codec->rowsDone < wanted) {
        JSAMPROW row = out + (int64_t)codec->rowsDone * rowStride;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1)
            break;
        ++codec->rowsDone;
    }
    // Stops here whether or not the stream has rows left: its tables stay.
    jpeg_abort_decompress(cinfo);
    *decodedRows = codec->rowsDone;
    return TIF_OK;
}

// Decodes the n strip bytes straight into the band, bottom-up, blue first
// (red first when the band's converter makes the bitmap's order): no copy, no
// exchange. Rows the stream does not give are zero.
static uint16_t DecodeJpegStripIntoBand(ImportContext *ctx, WholeStrips *st, uint32_t n, uint32_t *filledRows,
                                        uint32_t *drawnBytes)
{
    *filledRows = st->bandRows;
    if (JpegBound(n) < st->size)
        *filledRows = (uint32_t)(JpegBound(n) / ctx->rowBytes) + 1; // <= bandRows, as the bound < bandRows * rowBytes
    *drawnBytes = *filledRows * st->stride; // <= the first band's stride x rows, formed in 32 bits
    ctx->bandBits = NULL;                   // the band may be replaced below
    if (!GrowBuffer(&ctx->bandBuffer, &st->bandCapacity, *drawnBytes, HEAP_ZERO_MEMORY))
        return TIF_ERR_ALLOC;
    uint8_t *top = ctx->bandBuffer + (size_t)(*filledRows - 1) * st->stride;
    uint32_t decoded = 0;
    uint16_t rc = DecodeJpegRows(ctx, ctx->codeBlock, n, top, -(int64_t)st->stride, ctx->imageWidth, *filledRows,
                                 ctx->samplesPerPixel, ctx->sampleForm != kSamplesRgb, &decoded);
    if (rc != TIF_OK)
        return rc;
    if (decoded > 0)
        st->decodedAny = true;
    // The rows below the decoded ones, at the band's start, never keep an earlier strip's bytes.
    memset(ctx->bandBuffer, 0, (size_t)(*filledRows - decoded) * st->stride);
    return TIF_OK;
}

bool JpegLayoutSupported(const ImportContext *ctx)
{
    return ctx->bitsPerSample == 8 && (ctx->samplesPerPixel == 1 || ctx->samplesPerPixel == 3) &&
           ctx->predictor == 1 && !(ctx->planar == 2 && ctx->photometric == 6);
}

uint16_t DecodeJpegStrips(ImportContext *ctx)
{
    if (!JpegLayoutSupported(ctx))
        return TIF_ERR_COMPRESSION;
    // The tables are read before the strips, so that no strip's read finds
    // the file moved.
    JpegCodec *codec;
    uint16_t rc = EnsureCodec(ctx, &codec);
    if (rc != TIF_OK) {
        FreeStageBuffers(ctx);
        return rc;
    }
    return DecodeWholeStrips(ctx, DecodeJpegStripIntoBand);
}
