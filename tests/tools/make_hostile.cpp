// Writes every hostile shape as NAME.tif into a folder, and NAME.txt beside it:
// the options to import it with (--scale or nothing), the result it must give
// and one line saying what it is. For the timing script and by hand:
//   quill-tif-make-hostile DIR
#include <stdio.h>

#include <string>

#include "core/result_codes.h"
#include "tests/fixtures/hostile.h"
#include "tests/fixtures/tiff_writer.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: quill-tif-make-hostile DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    size_t n = 0;
    for (const HostileShape &s : HostileShapes()) {
        std::string about = std::string(s.scale ? "--scale" : "-") + " " + ResultCodeName(s.code) + " " + s.what + "\n";
        if (!WriteFileBytes(dir + "/" + s.name + ".tif", s.file) ||
            !WriteFileBytes(dir + "/" + s.name + ".txt", std::vector<uint8_t>(about.begin(), about.end()))) {
            fprintf(stderr, "quill-tif-make-hostile: cannot write into %s\n", dir.c_str());
            return 1;
        }
        n++;
    }
    printf("%zu shapes written to %s\n", n, dir.c_str());
    return 0;
}
