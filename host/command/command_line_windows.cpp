// Windows: the arguments come as UTF-16 (wmain, linked with -municode) and go
// to the command in UTF-8. The runtime's own wildcard expansion is off: it
// would match short names too (*.tif taking page.tiff, whose short name ends
// in .TIF) and leave quoted arguments alone, where cmd and PowerShell quote
// names with spaces and expect the program to expand.
#include "host/command/command_line.h"

#include <system_error>

#include "host/system/file_system.h"
#include "host/system/path_names.h"
#include "host/system/wide_text_windows.h"
#include "platform/win32.h"

extern "C" {
int _dowildcard = 0;
int wmain(int argc, wchar_t **argv);
}

namespace {

// The names of folder (as given, "" for the current one) that match pattern
// without regard to case, in ListFolder's order (hidden and system files left
// out).
std::vector<std::string> Matches(const std::string &folder, const std::string &pattern)
{
    std::vector<FolderEntry> entries;
    std::error_code ec;
    std::vector<std::string> paths;
    if (!ListFolder(folder, &entries, &ec))
        return paths;
    const std::string key = FileNameKey(pattern);
    for (const FolderEntry &entry : entries)
        if (MatchesWildcard(key, FileNameKey(entry.name)))
            paths.push_back(folder + entry.name);
    return paths;
}

} // namespace

std::vector<std::string> ExpandFileOperands(const std::vector<std::string> &operands)
{
    std::vector<std::string> expanded;
    for (const std::string &operand : operands) {
        const size_t start = FileNameStart(operand, kWindowsPaths);
        const std::string pattern = operand.substr(start);
        std::vector<std::string> matches;
        if (HasWildcard(pattern))
            matches = Matches(operand.substr(0, start), pattern);
        if (matches.empty())
            expanded.push_back(operand);
        else
            expanded.insert(expanded.end(), matches.begin(), matches.end());
    }
    return expanded;
}

extern "C" int wmain(int argc, wchar_t **argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(Utf8FromWide(argv[i], wcslen(argv[i])));
    std::vector<char *> pointers;
    for (std::string &argument : arguments)
        pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    return QuillTifMain(argc, pointers.data());
}
