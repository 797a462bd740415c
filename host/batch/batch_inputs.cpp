/*
 * Turns a command's operands into two parallel lists in a BatchRequest: the input paths and the
 * output subfolder of each. ExpandBatchInputs clears the lists, takes plain operands as they are
 * and hands folders to WalkFolder, which appends the files IsTiffName accepts. The list sizes then
 * decide the outcome: usable, a usage error, or unreadable folders with nothing left to convert.
 */
#include "host/batch/batch_inputs.h"

#include <stdio.h>

#include <algorithm>
#include <system_error>

#include "host/system/console.h"
#include "host/system/file_system.h"
#include "host/system/path_names.h"

namespace {

// One folder operand: its files, then its subfolders' (depth first, each
// folder's files before its subfolders, each in ListFolder's order), with the
// subfolder each came from. A folder that cannot be listed is noted in
// request->unreadFolders, on standard error too, and the walk goes on.
void WalkFolder(const std::string &operand, bool recursive, BatchRequest *request)
{
    // Folders still to list, relative to the operand, the next on top.
    std::vector<std::string> pending{std::string()};
    while (!pending.empty()) {
        // Copied, not referenced, because pop_back destroys the element and the insert below may
        // move the rest.
        const std::string relative = pending.back();
        pending.pop_back();
        const std::string folder = relative.empty() ? operand : JoinPath(operand, relative, kHostPathStyle);
        std::vector<FolderEntry> entries;
        std::error_code ec;
        if (!ListFolder(folder, &entries, &ec)) {
            const std::string words = folder + ": the folder cannot be read: " + ec.message();
            PrintText(stderr, "quill-tif: %s; its files are left out\n", PrintableName(words).c_str());
            request->unreadFolders.push_back(words);
            continue;
        }
        std::vector<std::string> subfolders;
        for (const FolderEntry &entry : entries) {
            if (entry.kind == kPathFile && IsTiffName(entry.name)) {
                request->inputs.push_back(JoinPath(folder, entry.name, kHostPathStyle));
                request->subfolders.push_back(relative);
            } else if (entry.kind == kPathFolder) {
                subfolders.push_back(relative.empty() ? entry.name : JoinPath(relative, entry.name, kHostPathStyle));
            }
        }
        // Reverse order puts the first subfolder on top of the stack: for a and b, b goes in
        // before a, so a and what lies below it are listed before b.
        if (recursive)
            pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
    }
}

} // namespace

bool IsTiffName(const std::string &name)
{
    std::string lower = name;
    // Only ASCII letters are folded, whatever the locale, so the bytes of other UTF-8 characters
    // stay unchanged.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; });
    auto endsWith = [&](const char *suffix) {
        const std::string s = suffix;
        // The name must be longer than the suffix, so a bare .tif is refused; testing this first
        // also keeps the subtraction from wrapping.
        return lower.size() > s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
    };
    return endsWith(".tif") || endsWith(".tiff");
}

InputsOutcome ExpandBatchInputs(const std::vector<std::string> &operands, bool recursive, BatchRequest *request,
                                std::string *problem)
{
    request->inputs.clear();
    request->subfolders.clear();
    request->unreadFolders.clear();
    std::vector<std::string> empty; // folders that gave nothing
    for (const std::string &operand : operands) {
        if (!IsFolder(operand)) {
            request->inputs.push_back(operand);
            request->subfolders.push_back(std::string());
            continue;
        }
        // The sizes before the walk show what this operand added. A folder with an unreadable part
        // is not called empty, since that was already reported.
        const size_t before = request->inputs.size(), unread = request->unreadFolders.size();
        WalkFolder(operand, recursive, request);
        if (request->inputs.size() == before && request->unreadFolders.size() == unread)
            empty.push_back(operand);
    }
    if (operands.empty()) {
        *problem = "--out-dir wants at least one input file or folder";
        return kInputsUsageError;
    }
    const char *what = recursive ? "holds no .tif or .tiff file, nor do its subfolders"
                                 : "holds no .tif or .tiff file (--recursive descends into subfolders)";
    if (request->inputs.empty() && !request->unreadFolders.empty()) {
        *problem = "no folder among the inputs could be read";
        return kInputsUnreadable;
    }
    // With operands given but no input and no unread folder, each operand was a folder that gave
    // nothing, so empty.front() exists. The test for no operands must stay above this.
    if (request->inputs.empty()) {
        *problem = empty.front() + " " + what;
        return kInputsUsageError;
    }
    for (const std::string &folder : empty)
        PrintText(stderr, "quill-tif: %s %s\n", PrintableName(folder).c_str(), what);
    return kInputsUsable;
}
