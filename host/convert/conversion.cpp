#include "host/convert/conversion.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "core/result_codes.h"
#include "host/forms/reader_form.h"
#include "host/outputs/interrupt.h"
#include "host/outputs/output_files.h"
#include "host/preview/png_writer.h"
#include "host/preview/wmf_player.h"

namespace {

// A descriptor closed on every way out of ConvertTiffFile.
struct OwnedDescriptor {
    int fd = -1;
    OwnedDescriptor() = default;
    OwnedDescriptor(const OwnedDescriptor &) = delete;
    OwnedDescriptor &operator=(const OwnedDescriptor &) = delete;
    ~OwnedDescriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The import's metafile, deleted on every way out of ConvertTiffFile.
struct OwnedMetafile {
    HMETAFILE handle = nullptr;
    OwnedMetafile() = default;
    OwnedMetafile(const OwnedMetafile &) = delete;
    OwnedMetafile &operator=(const OwnedMetafile &) = delete;
    ~OwnedMetafile()
    {
        if (handle)
            DeleteMetaFile(handle);
    }
};

ConversionResult NotWritten(ConversionResult r, const std::string &failure, const std::string &reason)
{
    r.failure = failure;
    r.failureReason = reason;
    return r;
}

} // namespace

ConversionResult ConvertTiffFile(const Conversion &c)
{
    ConversionResult r;
    // Where the system allows, the metafile is recorded straight into an
    // unnamed file on the output's file system. In the host's form that file
    // then becomes the output; else the metafile stays in its handle and is
    // written to its file from there. Either way no copy of the whole is made
    // unless it is rendered. The reader form is rewritten from the recorded
    // file, mapped (or from a copy of the metafile's bytes), into memory, and
    // the recorded file is dropped. The file outlives the metafile, which
    // reads from it.
    OwnedDescriptor recording;
    recording.fd = CreateUnnamedOutputFile(c.output);
    OwnedMetafile metafile;
    RecordNextMetafileInto(recording.fd);
    r.outcome = ImportTiffFileToMetafile(c.input, c.options, &metafile.handle);
    RecordNextMetafileInto(-1);
    if (r.outcome.hostError.empty()) {
        r.reading = DescribeFile(c.input, c.options);
        r.cause = RefusalCause(r.reading, r.outcome.code);
        if (r.outcome.code == TIF_OK)
            r.imagesNote = MoreImagesNote(r.reading);
    }
    if (r.Refused())
        return r;
    if (Interrupted()) {
        r.interrupted = true;
        return r;
    }
    const ImportOutcome &o = r.outcome;

    std::vector<OutputFile> outputs(1);
    outputs.reserve(2); // readerBytes stays where it is
    outputs[0].path = c.output;
    outputs[0].onlyIfMissing = c.outputMissing;
    uint8_t header[kPlaceableHeaderBytes];
    const size_t headerBytes = MakePlaceableHeader(o.bounds, o.unitsPerInch, header) ? sizeof header : 0;
    r.plainMetafile = headerBytes == 0;
    // The bytes of the WMF in the reader form, the placeable header in front;
    // the metafile's own bytes (the host's form) are left in the handle.
    std::vector<uint8_t> &readerBytes = outputs[0].bytes;
    if (c.hostForm) {
        outputs[0].write = [&](int fd) { return WriteMetafile(metafile.handle, header, headerBytes, fd); };
        if (recording.fd >= 0) {
            switch (CompleteRecordedMetafile(metafile.handle, header, headerBytes, recording.fd)) {
            case kRecordedWhole: outputs[0].filledFd = recording.fd; break;
            case kWriteItOut: break;
            case kRecordingRefused: {
                const std::string reason = std::string("cannot be written: ") + strerror(errno ? errno : EIO);
                return NotWritten(r, c.output + ": " + reason, reason);
            }
            }
        }
    } else {
        std::vector<uint8_t> hostBytes;
        std::string error;
        MappedMetafile mapped;
        if (!MapRecordedMetafile(metafile.handle, recording.fd, &mapped) &&
            !CopyMetafileBits(metafile.handle, &hostBytes))
            return NotWritten(r, c.output + ": the metafile's bytes cannot be had",
                              "the metafile's bytes cannot be had");
        // The reader form is all that is written and rendered: the metafile
        // goes as soon as its bytes are had, the file it was recorded into
        // once they are rewritten, before the output is written, so that
        // memory and the volume hold one copy of the picture at a time.
        if (!mapped.data) {
            DeleteMetaFile(metafile.handle);
            metafile.handle = nullptr;
        }
        const uint8_t *bytes = mapped.data ? mapped.data : hostBytes.data();
        const size_t size = mapped.data ? mapped.size : hostBytes.size();
        readerBytes.assign(header, header + headerBytes);
        if (!MakeReaderForm(bytes, size, &readerBytes, &error))
            return NotWritten(r, c.output + ": the metafile cannot be rewritten for other programs: " + error,
                              "the metafile cannot be rewritten for other programs: " + error);
    }
    if (!c.hostForm && metafile.handle) {
        DeleteMetaFile(metafile.handle);
        metafile.handle = nullptr;
    }
    if (!c.hostForm && recording.fd >= 0) {
        close(recording.fd);
        recording.fd = -1;
    }

    const int64_t w = (int64_t)o.bounds[2] - o.bounds[0];
    const int64_t h = (int64_t)o.bounds[3] - o.bounds[1];
    const std::string size = std::to_string(w) + " x " + std::to_string(h);
    if (!c.png.empty() && (w <= 0 || h <= 0)) {
        r.emptyPictureNote = "no PNG: the picture is empty (its bounds are " + size + "), and a PNG has a pixel at least";
    } else if (!c.png.empty()) {
        const std::string limit = std::to_string(kMaxPngSide) + " x " + std::to_string(kMaxPngSide) + " pixels";
        if (w > kMaxPngSide || h > kMaxPngSide)
            return NotWritten(r, c.png + ": not rendered: the bounds " + size + " exceed " + limit,
                              "no PNG: the bounds exceed " + limit);
        Raster raster;
        std::string error;
        outputs.emplace_back();
        outputs.back().path = c.png;
        outputs.back().onlyIfMissing = c.pngMissing;
        // What the WMF written draws: the reader form when it is written.
        std::vector<uint8_t> hostBytes;
        if (c.hostForm && !CopyMetafileBits(metafile.handle, &hostBytes))
            return NotWritten(r, c.png + ": the metafile's bytes cannot be had",
                              "no PNG: the metafile's bytes cannot be had");
        const uint8_t *bytes = c.hostForm ? hostBytes.data() : readerBytes.data() + headerBytes;
        const size_t count = c.hostForm ? hostBytes.size() : readerBytes.size() - headerBytes;
        if (!PlayMetafile(bytes, count, (uint32_t)w, (uint32_t)h, &raster, &error) ||
            !EncodePng(raster, &outputs.back().bytes, &error))
            return NotWritten(r, c.png + ": the metafile cannot be rendered: " + error,
                              "no PNG: the metafile cannot be rendered: " + error);
    }
    std::string error;
    if (!WriteOutputFiles(outputs, &error)) {
        if (Interrupted()) {
            r.interrupted = true;
            return r;
        }
        // The error names the output first ("PATH: reason").
        std::string reason = error;
        for (const OutputFile &f : outputs)
            if (reason.compare(0, f.path.size() + 2, f.path + ": ") == 0)
                reason.erase(0, f.path.size() + 2);
        return NotWritten(r, error, reason);
    }
    return r;
}

std::string RefusalWords(uint16_t code, const std::string &cause)
{
    const char *name = ResultCodeName(code);
    const char *reason = ResultCodeReason(code);
    std::string words = std::string(name ? name : "unknown result code") + " (" + std::to_string(code) +
                        "): " + (reason ? reason : "the filter returned a value that is not a result code");
    return cause.empty() ? words : words + ": " + cause;
}

std::string UnequalResolutionNote(const FileDescription &reading, bool moduleHost)
{
    if (reading.code != TIF_OK || !reading.image.dpiKnown)
        return std::string();
    const uint32_t xDpi = reading.image.xDpi, yDpi = reading.image.yDpi;
    if (xDpi == yDpi || xDpi < 2 || yDpi < 2)
        return std::string();
    std::string keep = moduleHost ? "--scale" : "--scale --device-dpi " + std::to_string(xDpi);
    char text[160];
    snprintf(text, sizeof text, "the image has %u x %u dpi, but unscaled it is drawn one unit per pixel, ",
             xDpi, yDpi);
    return std::string(text) + "so it comes out at " + std::to_string((uint64_t)yDpi * 100 / xDpi) +
           "% of its proper height; " + keep + " keeps its proportions";
}
