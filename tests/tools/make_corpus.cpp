// Writes every end-to-end corpus case as NAME.tif into a folder, every
// picture of the extended reading as picture_...tif, and every hostile shape
// as hostile-NAME.tif, for the Windows suite under Wine and as the fuzzer's
// seed corpus; or a document of three pages, which only the extended reading
// imports, as one file for the suite's pages:
//   quill-tif-make-corpus DIR [--fuzz-seeds]
//   quill-tif-make-corpus --pages-document FILE
// With --fuzz-seeds each file starts with the fuzz target's four option bytes.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "filter/filter.h"
#include "tests/fixtures/corpus.h"
#include "tests/fixtures/hostile.h"
#include "tests/fixtures/pictures.h"
#include "tests/fixtures/tiff_writer.h"

// Three pages (NewSubfileType 2) of 8-bit grey, each its own width and shades,
// with a reduced-resolution image after the first, which is not a page.
static std::vector<uint8_t> PagesDocument()
{
    TiffWriter w;
    for (uint32_t width : {40u, 0u, 50u, 60u}) {
        if (width == 0) {
            w.Dir().Long(254, 1).Long(256, 2).Long(257, 1).Short(258, 8).Short(262, 1).Strips({{1, 2}});
            continue;
        }
        std::vector<uint8_t> pixels(width * 30);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = (uint8_t)(i * width / 7);
        w.Dir().Long(254, 2).Long(256, width).Long(257, 30).Short(258, 8).Short(262, 1).Strips({pixels});
    }
    return w.Build();
}

// The flag byte's extended-reading bit for files only the extension reads
// (Deflate, JPEG), so that their seeds reach the decoders.
static uint8_t ExtensionFlag(uint32_t compression)
{
    const bool extension = compression == 3 || compression == 4 || compression == 7 || compression == 8 ||
                           compression == 32946;
    return extension ? (uint8_t)QUILL_TIF_FLAG_EXTENDED : 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--pages-document") == 0) {
        if (WriteFileBytes(argv[2], PagesDocument()))
            return 0;
        fprintf(stderr, "quill-tif-make-corpus: cannot write %s\n", argv[2]);
        return 1;
    }
    if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[2], "--fuzz-seeds"))) {
        fprintf(stderr, "usage: quill-tif-make-corpus DIR [--fuzz-seeds]\n"
                        "       quill-tif-make-corpus --pages-document FILE\n");
        return 2;
    }
    bool seeds = argc == 3;
    std::string dir = argv[1];
    size_t n = 0;
    for (const CorpusCase &c : AllCorpusCases()) {
        std::vector<uint8_t> bytes = MakeTiff(c.image, c.options);
        if (seeds) {
            // Unscaled, then scaled to a few devices and zooms.
            for (uint8_t opt = 0; opt < 3; opt++) {
                // Sized once, then filled: growing a 4-byte vector by insert trips
                // a false -Warray-bounds in GCC 12 at -O2.
                std::vector<uint8_t> seed(4 + bytes.size());
                seed[0] = (uint8_t)((opt ? 1 : 0) | ExtensionFlag(c.options.compression));
                seed[1] = opt;
                seed[2] = (uint8_t)(opt * 2);
                seed[3] = 0;
                std::copy(bytes.begin(), bytes.end(), seed.begin() + 4);
                if (!WriteFileBytes(dir + "/" + c.name + "-" + std::to_string(opt), seed))
                    return 1;
            }
        } else if (!WriteFileBytes(dir + "/" + c.name + ".tif", bytes)) {
            fprintf(stderr, "quill-tif-make-corpus: cannot write into %s\n", dir.c_str());
            return 1;
        }
        n++;
    }
    // A spread of the pictures goes to the Windows suite, which reads with the
    // extension (all of them would pass the command line's 32767 characters),
    // and to the fuzzer with the extension asked for (bit 7 of the first byte),
    // unscaled and scaled.
    for (const PictureCase &c : PictureCorpus()) {
        if (!c.spread)
            continue;
        const std::vector<uint8_t> bytes = MakePictureTiff(c.picture, c.options, c.layout);
        bool written = true;
        if (seeds) {
            for (uint8_t opt = 0; opt < 2; opt++) {
                std::vector<uint8_t> seed(4 + bytes.size());
                seed[0] = (uint8_t)(QUILL_TIF_FLAG_EXTENDED | opt);
                seed[1] = opt;
                std::copy(bytes.begin(), bytes.end(), seed.begin() + 4);
                written = written && WriteFileBytes(dir + "/" + c.name + "-" + std::to_string(opt), seed);
            }
        } else {
            written = WriteFileBytes(dir + "/" + c.name + ".tif", bytes);
        }
        if (!written) {
            fprintf(stderr, "quill-tif-make-corpus: cannot write into %s\n", dir.c_str());
            return 1;
        }
        n++;
    }
    for (const HostileShape &h : HostileShapes()) {
        const std::string name = dir + "/hostile-" + h.name;
        if (seeds) {
            // Unscaled, and scaled to the 96-dpi, 32-bit device at zoom 1/1;
            // with the extension where the shape is read with it.
            for (uint8_t opt = 0; opt < 2; opt++) {
                std::vector<uint8_t> seed(4 + h.file.size());
                seed[0] = (uint8_t)(opt | (h.extended ? QUILL_TIF_FLAG_EXTENDED : 0));
                std::copy(h.file.begin(), h.file.end(), seed.begin() + 4);
                if (!WriteFileBytes(name + "-" + std::to_string(opt), seed))
                    return 1;
            }
        } else if (!WriteFileBytes(name + ".tif", h.file)) {
            fprintf(stderr, "quill-tif-make-corpus: cannot write into %s\n", dir.c_str());
            return 1;
        }
        n++;
    }
    printf("%zu cases written to %s\n", n, dir.c_str());
    return 0;
}
