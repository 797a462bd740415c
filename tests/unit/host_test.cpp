// The host side: the placeable WMF header, the PNG writer, one import through
// the filter's exported functions, and the quill-tif command's contract (exit
// codes, its one line of output, no file left behind on failure, a WMF that
// another reader accepts).
#include <gtest/gtest.h>

#include <cmath>

#include <fcntl.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host/import/import_file.h"
#include "host/outputs/output_files.h"
#include "host/preview/png_writer.h"
#include "host/preview/wmf_player.h"
#include "platform/portable/testing.h"
#include "tests/fixtures/encoders.h"
#include "tests/fixtures/filter_setup.h"
#include "tests/fixtures/images.h"
#include "tests/fixtures/run_command.h"
#include "tests/fixtures/tiff_writer.h"
#include "tests/unit/metafile_check.h"

namespace {

std::string Hex(uint32_t v)
{
    char t[16];
    snprintf(t, sizeof t, "%06X", v);
    return t;
}

std::vector<uint8_t> ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- placeable header ----

TEST(HostPlaceable, HeaderBytesAndChecksum)
{
    const int32_t bounds[4] = {0, 0, 37, 23};
    uint8_t header[kPlaceableHeaderBytes];
    ASSERT_TRUE(MakePlaceableHeader(bounds, 72, header));
    const std::vector<uint8_t> expected = {
        0xD7, 0xCD, 0xC6, 0x9A, // key
        0x00, 0x00,             // HWmf
        0x00, 0x00, 0x00, 0x00, 0x25, 0x00, 0x17, 0x00, // 0 0 37 23
        0x48, 0x00,             // 72 units per inch
        0x00, 0x00, 0x00, 0x00, // reserved
        0x6B, 0x57};            // 0xCDD7 ^ 0x9AC6 ^ 37 ^ 23 ^ 72
    EXPECT_EQ(std::vector<uint8_t>(header, header + kPlaceableHeaderBytes), expected);

    // Signed and extreme fields: the checksum still makes the 11 words XOR to 0.
    const int32_t extreme[4] = {-5, -32768, 32767, -1};
    ASSERT_TRUE(MakePlaceableHeader(extreme, 65535, header));
    uint16_t x = 0;
    for (size_t i = 0; i < 22; i += 2)
        x ^= (uint16_t)(header[i] | (header[i + 1] << 8));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(header[6] | (header[7] << 8), 0xFFFB);
    EXPECT_EQ(header[8] | (header[9] << 8), 0x8000);
    EXPECT_EQ(header[10] | (header[11] << 8), 0x7FFF);
    EXPECT_EQ(header[14] | (header[15] << 8), 0xFFFF);
}

TEST(HostPlaceable, NoHeaderWhenFieldsDoNotFit)
{
    struct Case {
        const char *name;
        int32_t bounds[4];
        uint32_t unitsPerInch;
    } cases[] = {
        {"right 32768", {0, 0, 32768, 10}, 72},
        {"bottom 100000", {0, 0, 10, 100000}, 72},
        {"left -32769", {-32769, 0, 10, 10}, 72},
        {"unitsPerInch 0", {0, 0, 10, 10}, 0},
        {"unitsPerInch 65536", {0, 0, 10, 10}, 65536},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t header[kPlaceableHeaderBytes];
        EXPECT_FALSE(MakePlaceableHeader(c.bounds, c.unitsPerInch, header));
    }
}

// ---- PNG ----

TEST(HostPng, EncodesWhatLibpngReadsBack)
{
    Raster r;
    r.width = 3;
    r.height = 2;
    r.rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 250, 251, 252, 0, 0, 0};
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(EncodePng(r, &bytes, &error)) << error;

    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(pixels, r.rgb);

    Raster empty;
    EXPECT_FALSE(EncodePng(empty, &bytes, &error));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(error.empty());
}

// ---- outputs put in place together ----

// The names in a folder and the bytes of each regular file.
std::map<std::string, std::vector<uint8_t>> FolderContents(const std::string &dir)
{
    std::map<std::string, std::vector<uint8_t>> contents;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        contents[entry.path().filename().string()] =
            entry.is_regular_file() ? ReadAll(entry.path().string()) : std::vector<uint8_t>{'/'};
    return contents;
}

TEST(HostOutputs, AllOrNothing)
{
    struct Case {
        const char *name;
        std::vector<std::string> existing; // files there before, each holding its own name
        std::vector<std::string> folders;  // folders there before
        std::vector<std::string> outputs;  // paths written, relative to the folder
        bool ok;
    } cases[] = {
        {"two new files", {}, {}, {"a.wmf", "a.png"}, true},
        {"both replace files", {"a.wmf", "a.png"}, {}, {"a.wmf", "a.png"}, true},
        // A name the writer once used for its temporary file is nobody's business.
        {"a file named like a temporary one", {"a.wmf.tmp"}, {}, {"a.wmf"}, true},
        // The second cannot be renamed: the first, already in place, is undone.
        {"second is a folder, first existed", {"a.png"}, {"a.wmf"}, {"a.png", "a.wmf"}, false},
        {"first is a folder, second existed", {"a.png"}, {"a.wmf"}, {"a.wmf", "a.png"}, false},
        {"second is new, first a folder", {}, {"a.wmf"}, {"a.wmf", "a.png"}, false},
        {"second in a missing folder", {"a.wmf"}, {}, {"a.wmf", "none/a.png"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = MakeTempDir("host-outputs");
        for (const std::string &name : c.existing)
            ASSERT_TRUE(WriteFileBytes(dir + "/" + name, Bytes(name)));
        for (const std::string &name : c.folders)
            std::filesystem::create_directory(dir + "/" + name);
        auto before = FolderContents(dir);
        std::vector<OutputFile> outputs;
        for (const std::string &name : c.outputs)
            outputs.push_back({dir + "/" + name, Bytes("new " + name), nullptr});
        std::string error;
        EXPECT_EQ(WriteOutputFiles(outputs, &error), c.ok) << error;
        auto after = FolderContents(dir);
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(after, before);
            continue;
        }
        auto expected = before;
        for (const OutputFile &o : outputs)
            expected[std::filesystem::path(o.path).filename().string()] = o.bytes;
        EXPECT_EQ(after, expected);
    }
}

// An output given by a writer gets what the writer puts to its descriptor; a
// writer that fails undoes the whole conversion like a failed write.
TEST(HostOutputs, WritersPutTheirContentOrUndoEverything)
{
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "second writer fails" : "both succeed");
        std::string dir = MakeTempDir("host-writers");
        ASSERT_TRUE(WriteFileBytes(dir + "/a.wmf", Bytes("old")));
        auto before = FolderContents(dir);
        std::vector<OutputFile> outputs(2);
        outputs[0].path = dir + "/a.wmf";
        outputs[0].write = [](int fd) { return write(fd, "from a writer", 13) == 13; };
        outputs[1].path = dir + "/a.png";
        outputs[1].write = [fails](int fd) { return !fails && write(fd, "png", 3) == 3; };
        std::string error;
        EXPECT_EQ(WriteOutputFiles(outputs, &error), !fails) << error;
        auto after = FolderContents(dir);
        if (fails) {
            EXPECT_EQ(after, before);
            continue;
        }
        EXPECT_EQ(after.size(), 2u);
        EXPECT_EQ(after["a.wmf"], Bytes("from a writer"));
        EXPECT_EQ(after["a.png"], Bytes("png"));
    }
}

// A filled unnamed file becomes the output, the permissions of the file it
// replaces given to it; one that cannot be named there (made on another file
// system) leaves the output to its writer. No temporary stays either way.
TEST(HostOutputs, AFilledFileIsNamedOrTheWriterRuns)
{
    const std::string shm = "/dev/shm";
    if (!std::filesystem::is_directory(shm))
        GTEST_SKIP() << "no /dev/shm for a file on another file system";
    struct Case {
        const char *name;
        bool sameFileSystem;
        const char *expected;
    } cases[] = {
        {"named as the output", true, "filled"},
        {"on another file system: written", false, "from a writer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = MakeTempDir("host-filled");
        struct stat here, there;
        ASSERT_EQ(stat(dir.c_str(), &here), 0);
        ASSERT_EQ(stat(shm.c_str(), &there), 0);
        if (!c.sameFileSystem && here.st_dev == there.st_dev)
            continue; // the temporary folder is in /dev/shm: no other file system to try
        const std::string out = dir + "/a.wmf";
        ASSERT_TRUE(WriteFileBytes(out, Bytes("old")));
        ASSERT_EQ(chmod(out.c_str(), 0600), 0);
        int fd = c.sameFileSystem ? CreateUnnamedOutputFile(out) : CreateUnnamedOutputFile(shm + "/a.wmf");
        if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR))
            GTEST_SKIP() << "this file system has no unnamed files";
        ASSERT_GE(fd, 0) << strerror(errno);
        ASSERT_EQ(write(fd, "filled", 6), 6);
        std::vector<OutputFile> outputs(1);
        outputs[0].path = out;
        outputs[0].filledFd = fd;
        outputs[0].write = [](int f) { return write(f, "from a writer", 13) == 13; };
        std::string error;
        EXPECT_TRUE(WriteOutputFiles(outputs, &error)) << error;
        close(fd);
        auto after = FolderContents(dir);
        EXPECT_EQ(after.size(), 1u);
        EXPECT_EQ(after["a.wmf"], Bytes(c.expected));
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(CreateUnnamedOutputFile("/dev/null"), -1) << "a device is written straight";
    EXPECT_EQ(CreateUnnamedOutputFile("-"), -1) << "so is standard output";
}

// ---- one import through the exported functions ----

std::string WriteFixture(const std::string &dir, const std::string &name, const TestImage &image,
                         const TiffOptions &options = TiffOptions())
{
    std::string path = dir + "/" + name;
    EXPECT_TRUE(WriteFileBytes(path, MakeTiff(image, options)));
    return path;
}

TEST(HostImport, PathLimit)
{
    // Through the fixture first, so the filter is attached once whichever
    // test of the binary runs first; LoadFilter then finds it attached.
    EnsureFilterLoaded();
    std::string error;
    ASSERT_TRUE(LoadFilter("", &error)) << error;
    // 259 bytes and its NUL fill filePath exactly and reach the filter (which
    // finds no such file); 260 do not fit and never reach it.
    std::string at259 = "/tmp/" + std::string(254, 'a');
    ImportOutcome fits = ImportTiffFile(at259, ImportOptions());
    EXPECT_TRUE(fits.hostError.empty()) << fits.hostError;
    EXPECT_EQ(fits.code, 5301); // TIF_ERR_PARAM: cannot be opened

    ImportOutcome tooLong = ImportTiffFile(at259 + "a", ImportOptions());
    EXPECT_NE(tooLong.hostError.find("path too long"), std::string::npos) << tooLong.hostError;
    EXPECT_EQ(tooLong.code, 0);
    EXPECT_TRUE(tooLong.metafile.empty());
}

TEST(HostImport, MetafilePlaysAsTheImageAndNothingIsLeft)
{
    // Through the fixture first, so the filter is attached once whichever
    // test of the binary runs first; LoadFilter then finds it attached.
    EnsureFilterLoaded();
    std::string error;
    ASSERT_TRUE(LoadFilter("", &error)) << error;
    std::string dir = MakeTempDir("host-import");
    struct Case {
        const char *name;
        TestImage image;
        bool scale;
        uint32_t factor; // pixels per image pixel in the played metafile
    } cases[] = {
        {"8-bit grey", MakeTestImage(13, 7, 8, 1, 1), false, 1},
        {"bilevel", MakeTestImage(21, 5, 1, 1, 0), false, 1},
        {"4-bit palette", MakeTestImage(9, 6, 4, 1, 3), false, 1},
        {"RGB", MakeTestImage(11, 4, 8, 3, 2), false, 1},
        // 72 dpi file on a 72 dpi device at zoom 2/1: twice the size.
        {"8-bit grey scaled 2x", MakeTestImage(13, 7, 8, 1, 1), true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = WriteFixture(dir, "in.tif", c.image);
        ImportOptions options;
        options.scale = c.scale;
        options.zoomNum = (uint16_t)c.factor;
        options.deviceDpiX = options.deviceDpiY = 72;
        int64_t metafilesBefore = LiveMetafiles(), globalsBefore = LiveGlobalBlocks();
        int64_t gdiBefore = LiveGdiObjects();
        ImportOutcome o = ImportTiffFile(path, options);
        ASSERT_TRUE(o.hostError.empty()) << o.hostError;
        ASSERT_EQ(o.code, 0);
        // The host deleted the metafile, freed the options block and the device.
        EXPECT_EQ(LiveMetafiles(), metafilesBefore);
        EXPECT_EQ(LiveGlobalBlocks(), globalsBefore);
        EXPECT_EQ(LiveGdiObjects(), gdiBefore);
        EXPECT_EQ(o.unscaled, c.scale ? 0 : 1);
        EXPECT_EQ(o.unitsPerInch, 72u);
        const uint32_t w = c.image.width * c.factor, h = c.image.height * c.factor;
        EXPECT_EQ(o.bounds[0], 0);
        EXPECT_EQ(o.bounds[1], 0);
        ASSERT_EQ(o.bounds[2], (int32_t)w);
        ASSERT_EQ(o.bounds[3], (int32_t)h);
        Raster r;
        ASSERT_TRUE(PlayMetafile(o.metafile.data(), o.metafile.size(), w, h, &r, &error)) << error;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(Hex(r.At(x, y)), Hex(ExpectedColor(c.image, x / c.factor, y / c.factor, 1)))
                    << "pixel " << x << "," << y;
    }
}

// A written metafile is the header and then exactly the bytes
// GetMetaFileBitsEx gives, for metafiles of one chunk and of many (the
// recorder's chunks start at 64 KB), with or without a header; a descriptor
// that is not open or a handle that is no metafile fails.
TEST(HostSave, FileIsTheHeaderAndTheMetafileBytes)
{
    EnsureFilterLoaded();
    std::string error;
    ASSERT_TRUE(LoadFilter("", &error)) << error;
    std::string dir = MakeTempDir("host-save");
    struct Case {
        const char *name;
        TestImage image;
        bool header;
    } cases[] = {
        {"small, with header", MakeTestImage(13, 7, 8, 1, 1), true},
        {"small, plain", MakeTestImage(13, 7, 8, 1, 1), false},
        {"many chunks", MakeTestImage(700, 600, 8, 3, 2), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = WriteFixture(dir, "in.tif", c.image);
        HMETAFILE hmf = nullptr;
        ImportOutcome o = ImportTiffFileToMetafile(path, ImportOptions(), &hmf);
        ASSERT_EQ(o.code, 0);
        ASSERT_NE(hmf, nullptr);
        EXPECT_TRUE(o.metafile.empty());
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(CopyMetafileBits(hmf, &bytes));
        const uint8_t header[kPlaceableHeaderBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                       12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
        std::vector<uint8_t> expected;
        if (c.header)
            expected.assign(header, header + kPlaceableHeaderBytes);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        const std::string out = dir + "/out.wmf";
        int fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(WriteMetafile(hmf, header, c.header ? kPlaceableHeaderBytes : 0, fd));
        close(fd);
        EXPECT_EQ(ReadAll(out), expected);
        EXPECT_FALSE(WriteMetafile(hmf, header, 0, -1));
        DeleteMetaFile(hmf);
        fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(WriteMetafile(hmf, header, 0, fd));
        close(fd);
    }
}

// The command's way: the metafile recorded into an unnamed file behind room
// for the header. With a header the file is then the whole output; the plain
// metafile is written out instead, the same bytes either way; a recording the
// file refuses is refused (it is whole in memory all the same).
TEST(HostSave, RecordedIntoItsFileOrWrittenOut)
{
    EnsureFilterLoaded();
    std::string error;
    ASSERT_TRUE(LoadFilter("", &error)) << error;
    std::string dir = MakeTempDir("host-recorded");
    const std::string path = WriteFixture(dir, "in.tif", MakeTestImage(700, 600, 8, 3, 2));
    HMETAFILE inMemory = nullptr;
    ASSERT_EQ(ImportTiffFileToMetafile(path, ImportOptions(), &inMemory).code, 0);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(CopyMetafileBits(inMemory, &bytes));
    DeleteMetaFile(inMemory);
    const uint8_t header[kPlaceableHeaderBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                   12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    struct Case {
        const char *name;
        bool header;
        bool readOnly; // the recording's file refuses every write
        RecordedMetafile outcome;
    } cases[] = {
        {"with a header", true, false, kRecordedWhole},
        {"plain", false, false, kWriteItOut},
        {"the file refuses the recording", true, true, kRecordingRefused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int fd = CreateUnnamedOutputFile(dir + "/out.wmf");
        if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR))
            GTEST_SKIP() << "this file system has no unnamed files";
        ASSERT_GE(fd, 0) << strerror(errno);
        int recordFd = c.readOnly ? open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY) : fd;
        ASSERT_GE(recordFd, 0);
        RecordNextMetafileInto(recordFd);
        HMETAFILE hmf = nullptr;
        ASSERT_EQ(ImportTiffFileToMetafile(path, ImportOptions(), &hmf).code, 0);
        RecordNextMetafileInto(-1);
        std::vector<uint8_t> again;
        ASSERT_TRUE(CopyMetafileBits(hmf, &again));
        EXPECT_TRUE(again == bytes);
        const size_t headerBytes = c.header ? kPlaceableHeaderBytes : 0;
        EXPECT_EQ(CompleteRecordedMetafile(hmf, header, headerBytes, recordFd), c.outcome);
        std::vector<OutputFile> outputs(1);
        outputs[0].path = dir + "/out.wmf";
        outputs[0].write = [&](int f) { return WriteMetafile(hmf, header, headerBytes, f); };
        if (c.outcome == kRecordedWhole)
            outputs[0].filledFd = fd;
        ASSERT_TRUE(WriteOutputFiles(outputs, &error)) << error;
        DeleteMetaFile(hmf);
        if (recordFd != fd)
            close(recordFd);
        close(fd);
        std::vector<uint8_t> expected;
        if (c.header)
            expected.assign(header, header + kPlaceableHeaderBytes);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        EXPECT_TRUE(ReadAll(dir + "/out.wmf") == expected);
        EXPECT_EQ(FolderContents(dir).size(), 2u) << "in.tif and out.wmf";
    }
}

// ---- the quill-tif command ----

typedef CommandResult RunResult;

RunResult RunQuillTif(const std::string &dir, const std::string &args)
{
    return RunCommand(QUILL_BINARY_DIR "/host/quill-tif " + args, dir);
}

// The records of a placeable WMF file as the command wrote it.
std::vector<MetafileRecord> FileRecords(const std::vector<uint8_t> &file)
{
    std::vector<MetafileRecord> records;
    MetafileHeader header;
    std::string error;
    EXPECT_GT(file.size(), 22u);
    if (file.size() > 22) {
        EXPECT_TRUE(ParseMetafile(file.data() + 22, file.size() - 22, &header, &records, &error)) << error;
    }
    return records;
}

// The pixels of a PNG file as 0xRRGGBB, row by row; empty when unreadable.
std::vector<uint32_t> ReadPng(const std::string &path, uint32_t *width, uint32_t *height)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return {};
    *width = image.width;
    *height = image.height;
    std::vector<uint32_t> pixels(rgb.size() / 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = ((uint32_t)rgb[3 * i] << 16) | ((uint32_t)rgb[3 * i + 1] << 8) | rgb[3 * i + 2];
    return pixels;
}

TEST(HostCli, SuccessWritesAPlaceableWmfThatLibwmfReads)
{
    std::string dir = MakeTempDir("host-cli-ok");
    std::string in = WriteFixture(dir, "in.tif", MakeTestImage(37, 23, 8, 3, 2));
    std::string wmf = dir + "/out.wmf", png = dir + "/out.png";

    RunResult r = RunQuillTif(dir, in + " " + wmf + " --png=" + png);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, wmf + ": bounds 0 0 37 23, unitsPerInch 72\n");
    EXPECT_EQ(r.err, "");
    std::vector<uint8_t> file = ReadAll(wmf);
    ASSERT_GT(file.size(), 22u + 18u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 4), (std::vector<uint8_t>{0xD7, 0xCD, 0xC6, 0x9A}));
    std::vector<uint8_t> pngBytes = ReadAll(png);
    ASSERT_GE(pngBytes.size(), 8u);
    EXPECT_EQ(pngBytes[1], 'P');

    std::string gd = dir + "/gd.png";
    std::string command = "wmf2gd -o " + gd + " " + wmf + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wmf2gd status " << status;
    EXPECT_FALSE(ReadAll(gd).empty());
}

// A bilevel page with shapes a reader cannot get right by chance: white with a
// black frame and a black block in its upper left quarter (1 is black).
TestImage MakeBilevelPage(uint32_t width, uint32_t height)
{
    TestImage page;
    page.width = width;
    page.height = height;
    page.bitsPerSample = 1;
    page.photometric = 0;
    page.pixels.assign((size_t)page.RowBytes() * height, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            bool frame = x < 8 || y < 8 || x >= width - 8 || y >= height - 8;
            bool block = x >= width / 8 && x < width / 2 && y >= height / 8 && y < height / 2;
            if (frame || block)
                page.pixels[(size_t)y * page.RowBytes() + x / 8] |= (uint8_t)(0x80 >> (x % 8));
        }
    return page;
}

// Mean difference of grey between two pictures of one size, over 10 x 10
// blocks averaged first, in levels of 255; -1 when the sizes differ.
double BlockGreyDifference(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, uint32_t width,
                           uint32_t height)
{
    if (a.size() != (size_t)width * height || b.size() != a.size() || width < 10 || height < 10)
        return -1;
    auto grey = [](uint32_t p) { return (double)((p >> 16) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3; };
    double sum = 0;
    uint32_t blocks = 0;
    for (uint32_t by = 0; by + 10 <= height; by += 10)
        for (uint32_t bx = 0; bx + 10 <= width; bx += 10) {
            double ga = 0, gb = 0;
            for (uint32_t y = by; y < by + 10; ++y)
                for (uint32_t x = bx; x < bx + 10; ++x) {
                    ga += grey(a[(size_t)y * width + x]);
                    gb += grey(b[(size_t)y * width + x]);
                }
            sum += std::fabs(ga - gb) / 100;
            ++blocks;
        }
    return sum / blocks;
}

// One LZW strip is one band, so a 300 x 300 RGB image of one strip draws in
// the host's form with one StretchDIBits record of 270,000 bytes of bits, which the command's
// recording writes into its output file straight from the band, behind the
// start of the record already there: the record's size is the one it was begun
// with, the header counts it, and it draws the image.
TEST(HostCli, OneLargeLzwBandIsRecordedWholeIntoTheOutput)
{
    std::string dir = MakeTempDir("host-cli-large-band");
    int probe = CreateUnnamedOutputFile(dir + "/probe.wmf");
    if (probe < 0 && (errno == EOPNOTSUPP || errno == EISDIR))
        GTEST_SKIP() << "this file system has no unnamed files, so the command records in memory";
    ASSERT_GE(probe, 0) << strerror(errno);
    close(probe);
    const TestImage image = MakeTestImage(300, 300, 8, 3, 2, 5);
    const std::string in = dir + "/in.tif";
    ASSERT_TRUE(WriteFileBytes(in, MakeTiff(image, StripOptions(5, EncodeLzw, 0, ByteOrder::kBig))));
    RunResult r = RunQuillTif(dir, in + " " + dir + "/out.wmf --host-form");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<uint8_t> file = ReadAll(dir + "/out.wmf");
    ASSERT_GT(file.size(), 22u);
    const std::vector<uint8_t> metafile(file.begin() + 22, file.end());
    MetafileHeader header;
    std::vector<MetafileRecord> records;
    std::string error;
    ASSERT_TRUE(ParseMetafile(metafile.data(), metafile.size(), &header, &records, &error)) << error;
    const uint32_t bitsBytes = 900 * 300;
    ASSERT_GE(bitsBytes, 256u << 10) << "past the size written straight to the file";
    const uint32_t dibWords = (6 + 22 + 40 + bitsBytes) / 2;
    size_t dibs = 0;
    for (const MetafileRecord &rec : records) {
        if (rec.function != 0x0F43)
            continue;
        ++dibs;
        EXPECT_EQ(rec.sizeWords, dibWords);
        EXPECT_EQ(rec.params.size(), 2 * (size_t)dibWords - 6);
    }
    EXPECT_EQ(dibs, 1u);
    EXPECT_EQ(header.maxRecord, dibWords);
    EXPECT_EQ(2 * (size_t)header.sizeWords, metafile.size());
    EXPECT_TRUE(metafile_check::RecordedSoundly(metafile, 300, 300, [&](uint32_t x, uint32_t y) {
        return ExpectedColor(image, x, y, 5);
    }));
}

// The reader form, quill-tif's default, must draw by libwmf's wmf2gd what our
// own player draws where the host's form fails it: the 32-bit device bitmaps
// of a scaled import, a scaled bilevel page (a negative in the host's form),
// bands of one row (LZW strips of one row each); and a bilevel page at its
// own size. wmf2gd samples a pixel off and quantises colours, so the test
// holds the pictures to a mean grey difference of at most 10 of 255 over
// 10 x 10 blocks (the readers suite, scripts/test.d/35-readers, measures under
// 5 for the reader form and 51 to 222 for the host's form in such cases, and
// renders its pictures with LibreOffice and Inkscape too).
TEST(HostCli, LibwmfDrawsTheReaderForm)
{
    std::string dir = MakeTempDir("host-cli-libwmf");
    TiffOptions oneRowStrips;
    oneRowStrips.rowsPerStrip = 1;
    oneRowStrips.compression = 5;
    oneRowStrips.encoder = EncodeLzw;
    struct Case {
        const char *name;
        TestImage image;
        TiffOptions tiff;
        const char *options;
    } cases[] = {
        {"colour, scaled to the 32-bit device", MakeTestImage(150, 100, 8, 3, 2), TiffOptions(), "--scale"},
        {"grey, scaled with a zoom", MakeTestImage(150, 100, 8, 1, 1), TiffOptions(), "--scale --zoom 3/2"},
        {"4-bit palette, scaled", MakeTestImage(150, 100, 4, 1, 3), TiffOptions(), "--scale"},
        {"bilevel page, scaled", MakeBilevelPage(240, 160), TiffOptions(), "--scale"},
        {"bilevel page at image size", MakeBilevelPage(240, 160), TiffOptions(), ""},
        {"grey in one-row LZW strips", MakeTestImage(150, 100, 8, 1, 1), oneRowStrips, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string in = WriteFixture(dir, "in.tif", c.image, c.tiff);
        std::string wmf = dir + "/out.wmf", png = dir + "/out.png", gd = dir + "/gd.png";
        RunResult r = RunQuillTif(dir, in + " " + wmf + " --png=" + png + " " + c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        uint32_t w = 0, h = 0, gw = 0, gh = 0;
        std::vector<uint32_t> ours = ReadPng(png, &w, &h);
        ASSERT_FALSE(ours.empty());
        std::string command = "wmf2gd -t png --maxwidth=" + std::to_string(w) + " --maxheight=" + std::to_string(h) +
                              " --maxsize -o " + gd + " " + wmf + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::vector<uint32_t> theirs = ReadPng(gd, &gw, &gh);
        ASSERT_EQ(gw, w);
        ASSERT_EQ(gh, h);
        double difference = BlockGreyDifference(ours, theirs, w, h);
        EXPECT_GE(difference, 0);
        EXPECT_LE(difference, 10) << "wmf2gd drew another picture than our player";
    }
}

TEST(HostCli, EveryOptionFormReachesAScaledImport)
{
    std::string dir = MakeTempDir("host-cli-scaled");
    const TestImage image = MakeTestImage(37, 23, 8, 3, 2); // 72 dpi
    std::string in = WriteFixture(dir, "in.tif", image);
    std::string wmf = dir + "/out.wmf", png = dir + "/out.png";
    struct Case {
        const char *name;
        std::string options;
        const char *line;   // after "OUTPUT.wmf: "
        bool window;        // a window origin 0,0 and extent of the bounds recorded
        uint32_t factor;    // with --png: pixels per image pixel, checked pixel by pixel
    } cases[] = {
        // A single X sets both resolutions: 120 x 37 / 72 and 120 x 23 / 72.
        {"device dpi X", "--scale --device-dpi 120", "bounds 0 0 61 38, unitsPerInch 120", false, 0},
        {"device dpi X,Y", "--scale --device-dpi 144,72", "bounds 0 0 74 23, unitsPerInch 144", false, 0},
        {"zoom on the default device", "--scale --zoom 3/2", "bounds 0 0 74 46, unitsPerInch 96", false, 0},
        {"window", "--scale --window --device-dpi 72", "bounds 0 0 37 23, unitsPerInch 72", true, 0},
        {"png", "--scale --device-dpi 144 --png=" + png, "bounds 0 0 74 46, unitsPerInch 144", false, 2},
        {"png of a zoomed window", "--scale --zoom 2/1 --window --device-dpi 72 --png=" + png,
         "bounds 0 0 74 46, unitsPerInch 72", true, 2},
        {"all at once", "--scale --zoom 3/2 --window --device-dpi 144,72 --device-bits 8",
         "bounds 0 0 111 34, unitsPerInch 144", true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = RunQuillTif(dir, in + " " + wmf + " " + c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, wmf + ": " + c.line + "\n");
        std::vector<MetafileRecord> records = FileRecords(ReadAll(wmf));
        bool origin = false, extent = false;
        for (const MetafileRecord &rec : records) {
            if (rec.function == 0x020B && rec.params == std::vector<uint8_t>{0, 0, 0, 0})
                origin = true;
            if (rec.function == 0x020C && rec.params.size() == 4) {
                int cy = rec.params[0] | (rec.params[1] << 8), cx = rec.params[2] | (rec.params[3] << 8);
                int right = 0, bottom = 0;
                sscanf(c.line, "bounds 0 0 %d %d", &right, &bottom);
                extent = cx == right && cy == bottom;
            }
        }
        EXPECT_EQ(origin, c.window);
        EXPECT_EQ(extent, c.window);
        if (c.factor) {
            uint32_t w = 0, h = 0;
            std::vector<uint32_t> pixels = ReadPng(png, &w, &h);
            ASSERT_EQ(w, image.width * c.factor);
            ASSERT_EQ(h, image.height * c.factor);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    ASSERT_EQ(Hex(pixels[(size_t)y * w + x]), Hex(ExpectedColor(image, x / c.factor, y / c.factor, 1)))
                        << "pixel " << x << "," << y;
            std::filesystem::remove(png);
        }
    }
}

TEST(HostCli, UnequalResolutionsUnscaledAreNoted)
{
    std::string dir = MakeTempDir("host-cli-aspect");
    const TestImage image = MakeTestImage(40, 20, 1, 1, 0);
    std::string wmf = dir + "/out.wmf";
    struct Case {
        const char *name;
        uint32_t xRes, yRes;
        const char *options;
        const char *note; // in stderr, or null for an empty stderr
    } cases[] = {
        {"fax page", 204, 98, "",
         "the image has 204 x 98 dpi, but unscaled it is drawn one unit per pixel, so it comes out at 48% of its "
         "proper height; --scale --device-dpi 204 keeps its proportions"},
        {"taller pixels", 100, 200, "", "the image has 100 x 200 dpi"},
        {"square pixels", 204, 204, "", nullptr},
        {"fax page scaled", 204, 98, "--scale", nullptr},
        // The scaled page is too large to record; the unscaled retry succeeds.
        {"fax page retried unscaled", 204, 98, "--scale --zoom 65535/1", "at 48% of its proper height"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffOptions options;
        options.xResNum = c.xRes;
        options.yResNum = c.yRes;
        std::string in = WriteFixture(dir, "in.tif", image, options);
        RunResult r = RunQuillTif(dir, in + " " + wmf + " " + c.options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        if (c.note) {
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(HostCli, FailuresLeaveNoFile)
{
    std::string dir = MakeTempDir("host-cli-fail");
    std::string notTiff = dir + "/not.tif";
    ASSERT_TRUE(WriteFileBytes(notTiff, {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}));
    // Wider than the picture the command is willing to render.
    std::string wide = WriteFixture(dir, "wide.tif", MakeTestImage(16385, 1, 1, 1, 0));
    std::string wmf = dir + "/out.wmf", png = dir + "/out.png";
    struct Case {
        const char *name;
        std::string args;
        int exitCode;
        const char *inStderr;
    } cases[] = {
        {"not a TIFF", notTiff + " " + wmf, 1, "TIF_ERR_NOT_TIFF (5307): "},
        {"missing file", dir + "/none.tif " + wmf, 1, "TIF_ERR_PARAM (5301)"},
        {"PNG too large", wide + " " + wmf + " --png=" + png, 1, "16384"},
        {"no arguments", "", 2, "missing INPUT.tif and OUTPUT.wmf"},
        {"one argument", notTiff, 2, "missing OUTPUT.wmf"},
        {"three arguments", notTiff + " " + wmf + " extra", 2, "extra operand 'extra'"},
        {"unknown option", notTiff + " " + wmf + " --frobnicate", 2, "--frobnicate"},
        {"zoom above 65535", notTiff + " " + wmf + " --zoom 1/65536", 2, "--zoom"},
        {"zoom without a denominator", notTiff + " " + wmf + " --zoom 3", 2, "--zoom"},
        {"zoom without a value", notTiff + " " + wmf + " --zoom", 2, "--zoom"},
        {"device bits 7", notTiff + " " + wmf + " --device-bits 7", 2, "--device-bits"},
        {"device dpi not a number", notTiff + " " + wmf + " --device-dpi 9x", 2, "--device-dpi"},
        {"filter module natively", notTiff + " " + wmf + " --filter x.flt", 2, "--filter"},
    };
    std::string logs = MakeTempDir("host-cli-fail-logs");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto before = FolderContents(dir);
        RunResult r = RunQuillTif(logs, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.inStderr), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(FolderContents(dir), before);
    }

    RunResult help = RunQuillTif(dir, "--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: quill-tif [options] INPUT.tif OUTPUT.wmf"), std::string::npos);
    RunResult version = RunQuillTif(dir, "--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("quill-tif ", 0), 0u);
    EXPECT_NE(version.out.find("\nCopyright (c) 2026 The quill_tif authors.\nLicense MIT: "), std::string::npos)
        << version.out;
}

// A picture that scales to nothing across (4 x 1 pixels at 300 dpi on a
// 96-dpi device: 1 x 0 units) has its WMF written; no PNG can show it, which
// is said; the exit status is 0, in both forms.
TEST(HostCli, AnEmptyPictureGetsItsWmfAndNoPng)
{
    std::string dir = MakeTempDir("host-cli-empty");
    TiffOptions options;
    options.xResNum = options.yResNum = 300;
    std::string in = WriteFixture(dir, "in.tif", MakeTestImage(4, 1, 8, 1, 0), options);
    RunResult r = RunQuillTif(dir, "--scale --device-dpi 96 --png " + in + " " + dir + "/in.wmf");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, dir + "/in.wmf: bounds 0 0 1 0, unitsPerInch 96\n");
    EXPECT_EQ(r.err, "quill-tif: " + in + ": note: no PNG: the picture is empty (its bounds are 1 x 0), and a PNG "
                     "has a pixel at least\n");
    EXPECT_TRUE(std::filesystem::exists(dir + "/in.wmf"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/in.png"));
    RunResult batch = RunQuillTif(dir, "--scale --device-dpi 96 --png --out-dir " + dir + "/out " + in);
    EXPECT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_NE(batch.out.find("converted with a note, 1 file: the picture is empty, so there is no PNG of it; its WMF "
                             "was written\n    " + in + ": bounds 1 x 0\n"),
              std::string::npos)
        << batch.out;
    EXPECT_EQ(FolderContents(dir + "/out").size(), 1u);
}

TEST(HostCli, FailedRunsKeepWhatWasThere)
{
    std::string logs = MakeTempDir("host-cli-keep-logs");
    // Files that start as a metafile and a PNG do, which outputs may replace.
    const std::vector<uint8_t> oldWmf = Bytes("\xD7\xCD\xC6\x9A the wmf that was there"),
                               oldPng = Bytes("\x89PNG\r\n\x1A\n the png that was there");
    struct Case {
        const char *name;
        const char *wmf, *png;    // output names; "dir/" names a folder that exists
        bool wmfExists, pngExists; // a file of that name stands there before
        bool notTiff;             // the import itself fails
        bool wide;                // too wide to render
        int exitCode;
    } cases[] = {
        // A folder named as an output is bad usage before any work.
        {"WMF path a folder, PNG existing", "dir/some.wmf", "keep.png", false, true, false, false, 2},
        {"PNG path a folder, WMF existing", "out.wmf", "dir/some.png", true, false, false, false, 2},
        {"PNG in a missing folder", "out.wmf", "none/out.png", true, false, false, false, 1},
        {"import fails", "out.wmf", "keep.png", true, true, true, false, 1},
        {"render refused", "out.wmf", "keep.png", true, true, false, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = MakeTempDir("host-cli-keep");
        std::string in = c.notTiff ? dir + "/in.gif"
                                   : WriteFixture(dir, "in.tif", MakeTestImage(c.wide ? 16385 : 9, 3, 1, 1, 0));
        if (c.notTiff) {
            ASSERT_TRUE(WriteFileBytes(in, Bytes("GIF89a")));
        }
        std::string wmf = c.wmf, png = c.png;
        for (std::string *name : {&wmf, &png}) {
            if (name->rfind("dir/", 0) == 0) {
                *name = name->substr(4);
                std::filesystem::create_directory(dir + "/" + *name);
            }
            *name = dir + "/" + *name;
        }
        if (c.wmfExists) {
            ASSERT_TRUE(WriteFileBytes(wmf, oldWmf));
        }
        if (c.pngExists) {
            ASSERT_TRUE(WriteFileBytes(png, oldPng));
        }
        auto before = FolderContents(dir);
        RunResult r = RunQuillTif(logs, in + " " + wmf + " --png=" + png);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(FolderContents(dir), before);
    }
}

} // namespace
