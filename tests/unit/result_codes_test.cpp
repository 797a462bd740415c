// The result codes keep their documented values, and each has a name and reason.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "core/result_codes.h"

TEST(ResultCodes, NamesValuesAndReasons)
{
    struct Case {
        uint16_t code;
        const char *name;
    } cases[] = {
        {TIF_OK, "TIF_OK"}, {5301, "TIF_ERR_PARAM"}, {5307, "TIF_ERR_NOT_TIFF"}, {5309, "TIF_ERR_FORMAT"},
        {5311, "TIF_ERR_ALLOC"}, {5313, "TIF_ERR_METAFILE"}, {5315, "TIF_ERR_LOCK"}, {5341, "TIF_ERR_COMPRESSION"},
        {5342, "TIF_ERR_VERSION"}, {5343, "TIF_ERR_DEPTH"}, {5381, "TIF_ERR_EXCEPTION"},
    };
    for (const Case &c : cases) {
        ASSERT_NE(ResultCodeName(c.code), nullptr) << c.code;
        EXPECT_EQ(std::string(ResultCodeName(c.code)), c.name);
        ASSERT_NE(ResultCodeReason(c.code), nullptr);
        EXPECT_GT(std::string(ResultCodeReason(c.code)).size(), 5u);
    }
    EXPECT_EQ(ResultCodeName(5300), nullptr);
    EXPECT_EQ(ResultCodeReason(1), nullptr);
}

// The public header gives each code's number and reason as a comment, for
// host developers; those lines must be the list the filter is built from,
// every code once, with the same reason.
TEST(ResultCodes, PublicHeaderCarriesTheSameList)
{
    std::ifstream header(QUILL_SOURCE_DIR "/include/quill_tif.h");
    ASSERT_TRUE(header.good());
    const std::regex line(R"(#define (TIF_[A-Z_]+) +([0-9]+) +/\* (.*) \*/)");
    std::set<std::string> seen;
    std::string text;
    while (std::getline(header, text)) {
        std::smatch m;
        if (!std::regex_match(text, m, line))
            continue;
        uint16_t code = (uint16_t)std::stoul(m[2]);
        ASSERT_NE(ResultCodeName(code), nullptr) << text;
        EXPECT_EQ(m[1].str(), ResultCodeName(code)) << text;
        EXPECT_EQ(m[3].str(), ResultCodeReason(code)) << text;
        EXPECT_TRUE(seen.insert(m[1].str()).second) << "twice: " << text;
    }
    std::set<std::string> listed;
#define TIF_LISTED(name, reason) listed.insert(#name);
    TIF_RESULT_CODES(TIF_LISTED)
#undef TIF_LISTED
    EXPECT_EQ(seen, listed);
}
