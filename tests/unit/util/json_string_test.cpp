/*
 * Checks how text is appended as a quoted JSON string that can also stand inside HTML: which
 * characters are escaped, which are kept raw, and how malformed UTF-8 is replaced.
 */
#include "util/json_string.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using util::ShortEscapes;

// The prefix shows that the function appends to the output and leaves what is already there.
std::string Quoted(std::string_view text, ShortEscapes escapes = ShortEscapes::TabAndLineEnds) {
    std::string out = "prefix:";
    util::AppendJsonString(out, text, escapes);
    return out;
}

TEST(AppendJsonString, EscapesWhatJsonAndHtmlNeed) {
    struct Case {
        std::string_view text;
        std::string_view written;
    };
    // Replacement goes byte by byte: the encoded surrogate ED A0 80 gives three replacement
    // characters, not one. The explicit length of 4 keeps the leading NUL from ending the text.
    const Case cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
        {std::string_view("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"\b\f", R"("\u0008\u000c")"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
        {"\xE2\x80\xAA", "\"\xE2\x80\xAA\""},  // U+202A is an ordinary character
        // Every byte outside well-formed UTF-8 becomes one replacement character.
        {"a\xFF"
         "b",
         R"("a\ufffdb")"},
        {"\xC3", R"("\ufffd")"},
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"\xE2\x80", R"("\ufffd\ufffd")"},
    };
    for (const Case& c : cases) {
        // PrintToString makes control bytes visible in the failure message.
        EXPECT_EQ(Quoted(c.text), "prefix:" + std::string(c.written))
            << testing::PrintToString(std::string(c.text));
    }
}

TEST(AppendJsonString, ShortFormsOfBackspaceAndFormFeedOnlyWhenAsked) {
    EXPECT_EQ(Quoted("\b\f\n", ShortEscapes::AlsoBackspaceAndFormFeed), R"(prefix:"\b\f\n")");
    // A vertical tab has no short form in JSON, so it keeps the long one even with this option.
    EXPECT_EQ(Quoted("\x0b<", ShortEscapes::AlsoBackspaceAndFormFeed), R"(prefix:"\u000b\u003c")");
}

}  // namespace
