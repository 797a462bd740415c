// Writes a sample TIFF made by the project itself, for the README's first
// command and for trying the filter by hand:
//   quill-tif-make-sample OUT.tif [none|lzw|lzw-predictor|packbits|fax] [WIDTH HEIGHT]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tests/fixtures/encoders.h"
#include "tests/fixtures/images.h"

// Generates a test image, encodes it as the chosen compression asks and writes it as one TIFF
// file. The kind decides both the pixel format and the encoder, and everything is validated before
// the file is written. Exits 2 on bad arguments and 1 when writing fails.
int main(int argc, char **argv)
{
    if (argc < 2 || argc > 5 || !strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")) {
        fprintf(stderr, "usage: quill-tif-make-sample OUT.tif [none|lzw|lzw-predictor|packbits|fax] [WIDTH HEIGHT]\n");
        return 2;
    }
    std::string kind = argc >= 3 ? argv[2] : "none";
    uint32_t width = argc == 5 ? (uint32_t)strtoul(argv[3], nullptr, 10) : 320;
    uint32_t height = argc == 5 ? (uint32_t)strtoul(argv[4], nullptr, 10) : 200;
    // Text that is not a number reads as 0 and is refused here too.
    if (width == 0 || height == 0 || width > 20000 || height > 20000) {
        fprintf(stderr, "quill-tif-make-sample: width and height must be 1 to 20000\n");
        return 2;
    }

    TiffOptions options;
    // 200 rows give 13 strips, the last of 8 rows.
    options.rowsPerStrip = 16;
    TestImage image;
    // This coding handles only bilevel pixels, hence the separate image.
    if (kind == "fax") {
        image = MakeTestImage(width, height, 1, 1, 0);
        options.compression = 2;
        options.encoder = EncodeModifiedHuffman;
    } else {
        image = MakeTestImage(width, height, 8, 3, 2);
        if (kind == "lzw" || kind == "lzw-predictor") {
            // The compression number must match the encoder, or readers would misdecode the
            // strips.
            options.compression = 5;
            options.encoder = EncodeLzw;
            // Predictor 2 stores differences between neighbouring pixels; 1 means none.
            options.predictor = kind == "lzw-predictor" ? 2 : 1;
        } else if (kind == "packbits") {
            options.compression = 32773;
            options.encoder = EncodePackBits;
        } else if (kind != "none") {
            fprintf(stderr, "quill-tif-make-sample: unknown compression '%s'\n", kind.c_str());
            return 2;
        }
    }
    if (!WriteFileBytes(argv[1], MakeTiff(image, options))) {
        fprintf(stderr, "quill-tif-make-sample: cannot write %s\n", argv[1]);
        return 1;
    }
    printf("%s: %ux%u, %s\n", argv[1], width, height, kind.c_str());
    return 0;
}
