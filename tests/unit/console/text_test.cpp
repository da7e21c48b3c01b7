#include <gtest/gtest.h>

#include "console/text.h"

namespace {

TEST(Text, FullCaseMappingForEnglish) {
    struct Case {
        const char* in;
        const char* upper;
        const char* lower;
    };
    const Case cases[] = {
        {"straße", "STRASSE", "straße"},
        {"SANDBOX", "SANDBOX", "sandbox"},
        {"Ǆemal ǅ", "ǄEMAL Ǆ", "ǆemal ǆ"},
        {"ﬁx", "FIX", "ﬁx"},
        {"İstanbul", "İSTANBUL", "i̇stanbul"},           // no Turkish rules: dotted I keeps its dot
        {"ΟΔΟΣ Σ", "ΟΔΟΣ Σ", "οδος σ"},                 // final sigma at a word's end only
        {"abc\xff\xfe", "ABC\xff\xfe", "abc\xff\xfe"},  // invalid bytes pass through
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(console::ToUpper(c.in), c.upper) << c.in;
        EXPECT_EQ(console::ToLower(c.in), c.lower) << c.in;
    }
}

TEST(Text, FindElementAndIsEmpty) {
    const std::vector<std::string> codes{"go", "js", "py", "cs", "rb", "rs"};
    EXPECT_TRUE(console::FindElement(codes, "py"));
    EXPECT_FALSE(console::FindElement(codes, "Go"));
    EXPECT_FALSE(console::FindElement({}, ""));
    EXPECT_TRUE(console::IsEmpty(""));
    EXPECT_FALSE(console::IsEmpty("  "));
}

}  // namespace
