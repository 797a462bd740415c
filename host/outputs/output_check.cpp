// An output's path looked at before any work: a folder, a name of another kind
// of file, or a file that is not of the output's kind (told by its first
// bytes) is bad usage, so that a slip never costs a file; --force lets the
// last two through. Reads at most the first bytes of what stands there.
#include "host/outputs/output_check.h"

#include <stdint.h>
#include <string.h>

#include "host/system/file_system.h"
#include "host/system/path_names.h"

namespace {

// Names of files a person keeps, by extension, and what they are in words.
struct NamedKind {
    const char *extension;
    const char *words;
};
const NamedKind kNamedKinds[] = {
    {".wmf", "a WMF metafile"}, {".png", "a PNG picture"},  {".jpg", "a JPEG picture"}, {".jpeg", "a JPEG picture"},
    {".gif", "a GIF picture"},  {".bmp", "a BMP picture"},  {".emf", "an EMF metafile"}, {".svg", "an SVG picture"},
    {".pdf", "a PDF document"},
};

std::string LowerExtension(const std::string &path)
{
    const std::string name = path.substr(FileNameStart(path, kHostPathStyle));
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::string();
    std::string ext = name.substr(dot);
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c + 32);
    return ext;
}

// The WMF format: a placeable header's key, or a standard header (type 1 or
// 2, 9 words, version 0x100 or 0x300).
bool IsMetafileStart(const uint8_t *b, size_t n)
{
    if (n >= 4 && b[0] == 0xD7 && b[1] == 0xCD && b[2] == 0xC6 && b[3] == 0x9A)
        return true;
    return n >= 6 && (b[0] == 1 || b[0] == 2) && b[1] == 0 && b[2] == 9 && b[3] == 0 && b[4] == 0 &&
           (b[5] == 1 || b[5] == 3);
}

bool IsPngStart(const uint8_t *b, size_t n)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return n >= 8 && memcmp(b, kSignature, 8) == 0;
}

bool IsTiffStart(const uint8_t *b, size_t n)
{
    return n >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                      (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42));
}

// The problem with the file at path, when it is not of the output's kind.
std::string ContentProblem(const std::string &path, OutputKind kind)
{
    const char *what = kind == kMetafileOutput ? "a metafile" : "a PNG picture";
    ReadOnlyFile file;
    std::string error;
    if (!OpenReadOnlyFile(path, &file, &error))
        return path + " cannot be read to tell whether it is " + what + ": " + error + "; --force replaces it";
    uint8_t start[8] = {0};
    const size_t n = file.size == 0 ? 0 : ReadFileAt(file, 0, start, sizeof start);
    const uint64_t size = file.size;
    CloseReadOnlyFile(&file);
    if (size == 0 || (kind == kMetafileOutput ? IsMetafileStart(start, n) : IsPngStart(start, n)))
        return std::string();
    if (IsTiffStart(start, n))
        return path + " is a TIFF file, not " + what + "; --force replaces it";
    return path + " is not " + what + " (its first bytes are no " + (kind == kMetafileOutput ? "WMF's" : "PNG's") +
           "); --force replaces it";
}

} // namespace

OutputCheck CheckOutputPath(const std::string &path, OutputKind kind, bool force)
{
    OutputCheck check;
    if (path == "-")
        return check;
    if (FileNameStart(path, kHostPathStyle) == path.size() || IsFolder(path)) {
        check.problem = path + (IsFolder(path) ? " is a folder" : " names a folder") + ", not a file to write";
        return check;
    }
    const std::string ext = LowerExtension(path);
    const char *own = kind == kMetafileOutput ? ".wmf" : ".png";
    for (const NamedKind &k : kNamedKinds) {
        if (ext != k.extension || ext == own)
            continue;
        check.problem = path + " names " + k.words + ", but it would get " +
                        (kind == kMetafileOutput ? "the metafile" : "the PNG picture");
        if (kind == kMetafileOutput && ext == ".png")
            check.problem += "; --png writes the PNG beside it (--png=" + path + " names it)";
        else
            check.problem += kind == kMetafileOutput ? ", a WMF; name it .wmf" : "; name it .png";
        return check;
    }
    // Links followed: a link to nothing stands for the file it would make.
    FileId id;
    check.missing = !PathFileId(path, &id);
    if (force)
        return check;
    if (ext == ".tif" || ext == ".tiff") {
        check.problem = path + " is named as a TIFF file, as a scan would be; --force writes " +
                        (kind == kMetafileOutput ? "the metafile" : "the PNG") + " there";
        return check;
    }
    if (check.missing || IsDevice(path))
        return check;
    check.problem = ContentProblem(path, kind);
    return check;
}
