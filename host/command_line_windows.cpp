// Windows: the arguments come as UTF-16 (wmain, linked with -municode) and go
// to the command in UTF-8. The runtime's own wildcard expansion is off: it
// would match short names too (*.tif taking page.tiff, whose short name ends
// in .TIF) and leave quoted arguments alone, where cmd and PowerShell quote
// names with spaces and expect the program to expand.
#include "host/command_line.h"

#include <algorithm>
#include <utility>

#include "host/file_system.h"
#include "host/path_names.h"
#include "host/wide_text_windows.h"
#include "platform/win32.h"

extern "C" {
int _dowildcard = 0;
int wmain(int argc, wchar_t **argv);
}

namespace {

// The names of folder (as given, "" for the current one) that match pattern,
// sorted without regard to case.
std::vector<std::string> Matches(const std::string &folder, const std::string &pattern)
{
    std::vector<std::pair<std::string, std::string>> found; // (key, path)
    const std::string key = FileNameKey(pattern);
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW(WideFromUtf8(folder + "*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return std::vector<std::string>();
    do {
        const std::string name = Utf8FromWide(entry.cFileName, wcslen(entry.cFileName));
        if (name.empty() || name == "." || name == ".." ||
            (entry.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0)
            continue;
        const std::string nameKey = FileNameKey(name);
        if (MatchesWildcard(key, nameKey))
            found.emplace_back(nameKey + '\0' + name, folder + name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto &f : found)
        paths.push_back(std::move(f.second));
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
