#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

struct Case {
    std::string_view bytes;
    std::size_t length;  // of the sequence at the start
};

// Each boundary of the well-formed ranges, and one step past it.
const Case kCases[] = {
    {"A", 1},
    {std::string_view("\0", 1), 1},
    {"\x7F", 1},
    {"\x80", 0},      // a lone continuation byte
    {"\xC1\xBF", 0},  // overlong two-byte form
    {"\xC2\x80", 2},
    {"\xDF\xBF", 2},
    {"\xC2", 0},          // cut short
    {"\xC2\x41", 0},      // no continuation
    {"\xE0\x9F\xBF", 0},  // overlong three-byte form
    {"\xE0\xA0\x80", 3},
    {"\xE2\x80\xA8", 3},  // U+2028
    {"\xED\x9F\xBF", 3},  // U+D7FF
    {"\xED\xA0\x80", 0},  // U+D800, a surrogate
    {"\xEF\xBF\xBF", 3},
    {"\xEF\xBF", 0},
    {"\xF0\x8F\xBF\xBF", 0},  // overlong four-byte form
    {"\xF0\x90\x80\x80", 4},
    {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF
    {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
    {"\xF5\x80\x80\x80", 0},
    {"\xFF", 0},
    {"\xF0\x9F\x98\x80rest", 4},  // only the first sequence counts
};

TEST(Utf8SequenceLength, AcceptsExactlyTheWellFormedSequences) {
    for (const Case& c : kCases) {
        EXPECT_EQ(util::Utf8SequenceLength(c.bytes, 0), c.length)
            << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(Utf8SequenceLength, LooksOnlyFromTheGivenPosition) {
    const std::string_view text = "a\xC3\xA9\xC3";
    EXPECT_EQ(util::Utf8SequenceLength(text, 0), 1u);
    EXPECT_EQ(util::Utf8SequenceLength(text, 1), 2u);
    EXPECT_EQ(util::Utf8SequenceLength(text, 2), 0u);
    EXPECT_EQ(util::Utf8SequenceLength(text, 3), 0u);  // the text ends inside the sequence
}

TEST(IsValidUtf8, JudgesTheWholeText) {
    EXPECT_TRUE(util::IsValidUtf8(""));
    EXPECT_TRUE(util::IsValidUtf8("plain"));
    EXPECT_TRUE(util::IsValidUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(util::IsValidUtf8("caf\xC3"));
    EXPECT_FALSE(util::IsValidUtf8("\xED\xA0\x80\xED\xB0\x80"));  // an encoded surrogate pair
    EXPECT_FALSE(util::IsValidUtf8("ok\xFFok"));
}

}  // namespace
