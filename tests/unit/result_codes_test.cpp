// The result codes keep their documented values, and each has a name and reason.
#include <gtest/gtest.h>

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
