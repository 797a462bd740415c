// PNG output through libpng: 8-bit RGB, no interlace, rows top first, encoded
// into memory. libpng reports failures by longjmp, so nothing with a destructor
// lives across it.
#include "host/preview/png_writer.h"

#include <png.h>

namespace {

void PngError(png_structp png, png_const_charp message)
{
    std::string *error = static_cast<std::string *>(png_get_error_ptr(png));
    if (error)
        *error = message;
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void AppendBytes(png_structp png, png_bytep data, png_size_t length)
{
    std::vector<uint8_t> *bytes = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}

void FlushNothing(png_structp) {}

// The libpng part, apart from EncodePng so that its locals are trivial.
bool EncodeRows(const Raster &raster, std::vector<uint8_t> *bytes, std::string *message)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, message, PngError, PngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, bytes, AppendBytes, FlushNothing);
    png_set_IHDR(png, info, raster.width, raster.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Pictures for inspection: a fast zlib level costs little size.
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (uint32_t y = 0; y < raster.height; ++y)
        png_write_row(png, raster.rgb.data() + (size_t)y * raster.width * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool PngWriterAvailable() { return true; }

bool EncodePng(const Raster &raster, std::vector<uint8_t> *bytes, std::string *error)
{
    bytes->clear();
    if (raster.width == 0 || raster.height == 0 || raster.rgb.size() != (size_t)raster.width * raster.height * 3) {
        if (error)
            *error = "an empty or inconsistent raster cannot be written as PNG";
        return false;
    }
    std::string message = "libpng could not be set up";
    if (!EncodeRows(raster, bytes, &message)) {
        bytes->clear();
        if (error)
            *error = message;
        return false;
    }
    return true;
}
