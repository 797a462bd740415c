// Path strings under both systems' rules: the NAME an output takes from an
// input, joining a folder and a name, and the shell wildcards' matching.
#include <gtest/gtest.h>

#include <string>

#include "host/system/path_names.h"

namespace {

// The stem is what follows the last separator, less its last extension: "a.b.tif" gives "a.b". A
// leading dot starts a name, not an extension, so ".hidden" stays whole, while "." and ".." leave
// nothing.
TEST(PathNames, OutputStemAndJoinUnderEachSystemsRules)
{
    struct Case {
        const char *path;
        PathStyle style;
        const char *stem;
    };
    // The style decides what separates: under kPosixPaths only '/' does, under kWindowsPaths '/',
    // '\\' and the drive's colon do, so "C:page.tif" gives "page". A path that ends in a separator
    // gives an empty stem.
    const Case cases[] = {
        {"scans/page.tif", kPosixPaths, "page"},
        {"page.tif", kPosixPaths, "page"},
        {"a.b.tif", kPosixPaths, "a.b"},
        {".hidden", kPosixPaths, ".hidden"},
        {"dir/name.", kPosixPaths, "name"},
        {"dir/", kPosixPaths, ""},
        {"dir/.", kPosixPaths, ""},
        {"..", kPosixPaths, ""},
        {"", kPosixPaths, ""},
        {"back\\slash.tif", kPosixPaths, "back\\slash"}, // a character of a native name
        {"scans\\page.tif", kWindowsPaths, "page"},
        {"C:\\scans/mixed.tif", kWindowsPaths, "mixed"},
        {"C:page.tif", kWindowsPaths, "page"},
        {"C:", kWindowsPaths, ""},
        {"scans\\", kWindowsPaths, ""},
        {"\\\\server\\share\\caf\xC3\xA9.tif", kWindowsPaths, "caf\xC3\xA9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OutputStem(c.path, c.style), c.stem) << c.path << (c.style == kWindowsPaths ? " (Windows)" : "");

    struct Join {
        const char *dir, *name;
        PathStyle style;
        const char *joined;
    };
    // A separator goes in only where dir lacks one, and a '/' already there is kept under Windows
    // rules. "C:" gets none: "C:a.wmf" is relative to the drive's current folder, "C:\\a.wmf"
    // would name its root.
    const Join joins[] = {
        {"out", "a.wmf", kPosixPaths, "out/a.wmf"},
        {"out/", "a.wmf", kPosixPaths, "out/a.wmf"},
        {"/", "a.wmf", kPosixPaths, "/a.wmf"},
        {"out", "a.wmf", kWindowsPaths, "out\\a.wmf"},
        {"out/", "a.wmf", kWindowsPaths, "out/a.wmf"},
        {"C:\\", "a.wmf", kWindowsPaths, "C:\\a.wmf"},
        {"C:", "a.wmf", kWindowsPaths, "C:a.wmf"},
    };
    for (const Join &j : joins)
        EXPECT_EQ(JoinPath(j.dir, j.name, j.style), j.joined) << j.dir << " + " << j.name;
}

// The pattern must cover the whole name, and '?' takes one UTF-8 character whatever its length in
// bytes.
TEST(PathNames, WildcardsMatchAsAShellMatchesAName)
{
    struct Case {
        const char *pattern, *name;
        bool matches;
    };
    // A star may have to give way: in "abab", "*a*b" matches only if the second star takes "ba"
    // and leaves the last 'b' to the pattern's own. The long run of 'a' has no 'b', so it fails
    // however the stars divide it.
    const Case cases[] = {
        {"*.tif", "page.tif", true},
        {"*.tif", "page.tiff", false}, // no short-name match: .tiff is not .tif
        {"*.tif", ".tif", true},
        {"*.tif", "page.tif.bak", false},
        {"page?.tif", "page1.tif", true},
        {"page?.tif", "page.tif", false},
        {"page?.tif", "page12.tif", false},
        {"?", "\xC3\xA9", true},                 // one character, two bytes
        {"caf?.tif", "caf\xC3\xA9.tif", true},
        {"??", "\xE4\xB8\xAD\xE6\x96\x87", true}, // two characters of three bytes each
        {"?", "\xE4\xB8\xAD\xE6\x96\x87", false},
        {"*\xE6\x96\x87*", "\xE4\xB8\xAD\xE6\x96\x87.tif", true},
        {"*", "", true},
        {"*", "anything", true},
        {"**a**b**", "xxaxxbxx", true},
        {"*a*b", "abab", true},
        {"*a*b", "abba", false},
        {"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"scan", "scan", true},
        {"scan", "Scan", false}, // case counts: callers fold both sides
        {"", "", true},
        {"", "a", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

// One '?' stands for one control character, not one byte: C2 9B shrinks to a single mark. C1 ends
// at 9F, so C2 A0 and a stray E9 pass unchanged.
TEST(PathNames, PrintableNamesShowEveryControlCharacterAsAQuestionMark)
{
    struct Case {
        const char *name;
        // In the overlong case E0 stays, and 82 and 9B each count as a stray C1 byte, hence two
        // marks. Some literals are split before a 'b', which a \x escape would otherwise take as
        // another hex digit.
        std::string text, shown;
    } cases[] = {
        {"plain", "scan 1.tif", "scan 1.tif"},
        {"a line end and a tab", "a\nb\tc.tif", "a?b?c.tif"},
        {"ESC and DEL", "\x1B[2J\x7F.tif", "?[2J?.tif"},
        {"C1 in UTF-8: CSI and NEL", "a\xC2\x9B" "b\xC2\x85.tif", "a?b?.tif"},
        {"letters beyond ASCII stay", "caf\xC3\xA9 \xC2\xA0\xE4\xB8\xAD\xF0\x9F\x93\x84.tif",
         "caf\xC3\xA9 \xC2\xA0\xE4\xB8\xAD\xF0\x9F\x93\x84.tif"},
        {"a stray C1 byte", "a\x9B" "b.tif", "a?b.tif"},
        {"a stray byte that is no control stays", "a\xE9.tif", "a\xE9.tif"},
        {"an overlong form of a C1 control", "a\xE0\x82\x9B.tif", "a\xE0??.tif"},
        {"a character cut short at the end", "a\xC2", "a\xC2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PrintableName(c.text), c.shown) << c.name;
}

} // namespace
