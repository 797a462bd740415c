#include "host/batch_inputs.h"

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "host/file_system.h"

namespace fs = std::filesystem;

namespace {

// Paths are UTF-8 text throughout the host.
fs::path PathOf(const std::string &text) { return fs::u8path(text); }
std::string TextOf(const fs::path &path) { return path.u8string(); }

// Names in the order the file system's names compare: natively byte by byte,
// on Windows without regard to case (then byte by byte, for a stable order).
void SortByName(std::vector<std::string> *names)
{
    std::sort(names->begin(), names->end(), [](const std::string &a, const std::string &b) {
        const std::string ka = FileNameKey(a), kb = FileNameKey(b);
        return ka != kb ? ka < kb : a < b;
    });
}

struct FolderEntries {
    std::vector<std::string> files, folders; // names, sorted
};

// The TIFF files and the subfolders of one folder; false with *error when the
// folder cannot be listed.
bool ListFolder(const fs::path &folder, FolderEntries *entries, std::string *error)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = TextOf(it->path().filename());
        std::error_code kind;
        if (it->is_symlink(kind) && it->is_directory(kind))
            continue;
        if (it->is_directory(kind))
            entries->folders.push_back(name);
        else if (it->is_regular_file(kind) && IsTiffName(name))
            entries->files.push_back(name);
    }
    if (ec) {
        *error = TextOf(folder) + ": the folder cannot be read: " + ec.message();
        return false;
    }
    SortByName(&entries->files);
    SortByName(&entries->folders);
    return true;
}

// One folder operand: its files, then its subfolders' (depth first, each
// folder's files before its subfolders), with the subfolder each came from.
bool WalkFolder(const std::string &operand, bool recursive, BatchRequest *request, std::string *error)
{
    // Folders still to list, relative to the operand, the next on top.
    std::vector<fs::path> pending{fs::path()};
    while (!pending.empty()) {
        const fs::path relative = pending.back();
        pending.pop_back();
        FolderEntries entries;
        if (!ListFolder(PathOf(operand) / relative, &entries, error))
            return false;
        for (const std::string &name : entries.files) {
            request->inputs.push_back(TextOf(PathOf(operand) / relative / PathOf(name)));
            request->subfolders.push_back(TextOf(relative));
        }
        if (recursive)
            for (auto it = entries.folders.rbegin(); it != entries.folders.rend(); ++it)
                pending.push_back(relative / PathOf(*it));
    }
    return true;
}

} // namespace

bool IsTiffName(const std::string &name)
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; });
    auto endsWith = [&](const char *suffix) {
        const std::string s = suffix;
        // The strict comparison refuses a bare ".tif", and it keeps the subtraction from wrapping
        // on names shorter than the suffix.
        return lower.size() > s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
    };
    return endsWith(".tif") || endsWith(".tiff");
}

InputsOutcome ExpandBatchInputs(const std::vector<std::string> &operands, bool recursive, BatchRequest *request,
                                std::string *problem)
{
    request->inputs.clear();
    request->subfolders.clear();
    std::vector<std::string> empty; // folders that gave nothing
    for (const std::string &operand : operands) {
        std::error_code ec;
        if (!fs::is_directory(PathOf(operand), ec)) {
            request->inputs.push_back(operand);
            request->subfolders.push_back(std::string());
            continue;
        }
        const size_t before = request->inputs.size();
        if (!WalkFolder(operand, recursive, request, problem))
            return kInputsUnreadable;
        if (request->inputs.size() == before)
            empty.push_back(operand);
    }
    if (operands.empty()) {
        *problem = "--out-dir wants at least one input file or folder";
        return kInputsUsageError;
    }
    const char *what = recursive ? "holds no .tif or .tiff file, nor do its subfolders"
                                 : "holds no .tif or .tiff file (--recursive descends into subfolders)";
    if (request->inputs.empty()) {
        *problem = empty.front() + " " + what;
        return kInputsUsageError;
    }
    for (const std::string &folder : empty)
        fprintf(stderr, "quill-tif: %s %s\n", folder.c_str(), what);
    return kInputsUsable;
}
