// The rows of a strip expanded whole (LZW, Deflate) into one band: undoing
// the horizontal differencing predictor (TIFF 6.0, Predictor 2) on the way,
// and drawing the band with the rows no data reach as zero pixels, so that a
// band never shows bytes its strip did not fill.
#include "decode/expanded_rows.h"

#include <string.h>

#include "core/result_codes.h"
#include "decode/band_rows.h"
#include "output/band_output.h"

bool DifferencingSupported(const ImportContext *ctx)
{
    return ctx->predictor != 2 || ctx->bitsPerSample == 8 || (ctx->bitsPerSample == 16 && ctx->wideDifferencing);
}

// Undoes horizontal differencing on one row and stores it in its band slot, red
// and blue exchanged for 24 bits. row may be dst itself.
static void StoreRow(const ImportContext *ctx, uint8_t *dst, uint8_t *row, bool predict)
{
    const uint32_t rowBytes = ctx->rowBytes;
    const uint32_t samples = ctx->samplesPerPixel;
    const bool rgb = ctx->bitsPerPixel == 24;
    if (predict && samples < rowBytes) {
        if (samples == 1) {
            // The running sum stays in a register; the row goes to the band on the way.
            uint8_t sum = row[0];
            dst[0] = sum;
            for (uint32_t k = 1; k < rowBytes; ++k) {
                sum = (uint8_t)(sum + row[k]);
                dst[k] = sum;
            }
            return;
        }
        if (samples == 3 && rgb && rowBytes % 3 == 0) {
            // One sum per channel, stored blue, green, red.
            uint8_t red = 0, green = 0, blue = 0;
            for (uint32_t k = 0; k < rowBytes; k += 3) {
                red = (uint8_t)(red + row[k]);
                green = (uint8_t)(green + row[k + 1]);
                blue = (uint8_t)(blue + row[k + 2]);
                dst[k] = blue;
                dst[k + 1] = green;
                dst[k + 2] = red;
            }
            return;
        }
        for (uint32_t k = samples; k < rowBytes; ++k)
            row[k] = (uint8_t)(row[k] + row[k - samples]);
    }
    if (row != dst)
        CopyRowToBand(dst, row, rowBytes, rgb);
    else if (rgb)
        ExchangeRedBlueInRow(dst, rowBytes);
}

// Stores the first rows rows of the expanded strip bottom-up in the band. The
// expansion holds bytes bytes: a last row it covers only in part reads as if
// the rest of it were zero, as a strip that ends early leaves it.
void StoreExpandedRows(const ImportContext *ctx, uint8_t *expanded, uint32_t bytes, uint8_t *band, uint32_t rows,
                       uint32_t stride, bool predict)
{
    const uint32_t rowBytes = ctx->rowBytes;
    uint8_t *dst = band;
    for (uint32_t r = rows; r-- > 0; dst += stride) {
        const uint64_t start = (uint64_t)r * rowBytes;
        if (start + rowBytes <= bytes) {
            StoreRow(ctx, dst, expanded + start, predict);
            continue;
        }
        // The row is staged in its slot, which holds rowBytes bytes.
        const uint32_t held = start < bytes ? (uint32_t)(bytes - start) : 0;
        memcpy(dst, expanded + start, held);
        memset(dst + held, 0, rowBytes - held);
        StoreRow(ctx, dst, dst, predict);
    }
}

// Draws the band from bandTop: its filled rows, then the rows no data reach
// as one zero pixel repeated over all of them, so that the band never holds
// what the strip cannot fill.
uint16_t DrawExpandedBand(ImportContext *ctx, uint32_t bandTop, uint32_t bandRows, uint32_t filledRows,
                         uint32_t drawnBytes)
{
    ctx->bandBits = ctx->bandBuffer;
    ctx->bandTop = bandTop;
    ctx->bandRows = filledRows;
    ctx->bandBytes = drawnBytes;
    uint16_t rc = OutputBand(ctx);
    if (rc != TIF_OK || filledRows == bandRows)
        return rc;
    // The band holds at least one row, of at least 4 bytes.
    memset(ctx->bandBuffer, 0, 4);
    ctx->bandBytes = 4;
    uint32_t pieceRows = UINT32_MAX;
    if ((ctx->options & kOptionScale) && ScaledBandLimit(ctx, &pieceRows) != TIF_OK)
        pieceRows = UINT32_MAX; // zoomNum 0: no band reaches a device row
    return OutputRepeatedPixel(ctx, bandTop + filledRows, bandRows - filledRows, pieceRows);
}

