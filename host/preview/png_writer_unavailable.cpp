// PNG output in builds without libpng (the Windows host): always refused.
#include "host/preview/png_writer.h"

bool PngWriterAvailable() { return false; }

bool EncodePng(const Raster &, std::vector<uint8_t> *, std::string *error)
{
    if (error)
        *error = "PNG output is not available in this build";
    return false;
}
