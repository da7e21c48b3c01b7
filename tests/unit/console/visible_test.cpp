#include "console/visible.h"

#include <gtest/gtest.h>

#include <string>

#include "console/colour.h"

namespace console {
namespace {

TEST(Visible, EscapesControlsAndKeepsTheRest) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain name 42", "plain name 42"},
        {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
        {"a\x07"
         "b\x7f"
         "c\t\n\r",
         "a\\x07b\\x7fc\\x09\\x0a\\x0d"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"\xc2\x9b"
         "31m\xc2\x85",
         "\\u009b31m\\u0085"},  // C1 controls
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},                  // U+00A0 is not a control
        {"lone \x9b byte \xff", "lone \\x9b byte \\xff"},  // not UTF-8
        // Reordering and line-breaking characters, each end of both ranges and just outside.
        {"txt.\xe2\x80\xae"
         "exe",
         "txt.\\u202eexe"},
        {"\xe2\x80\xaa\xe2\x80\xad\xe2\x81\xa6\xe2\x81\xa9", "\\u202a\\u202d\\u2066\\u2069"},
        {"one\xe2\x80\xa8two\xe2\x80\xa9", "one\\u2028two\\u2029"},
        {"\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x82\xac",
         "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x82\xac"},
    };
    for (const Case& c : cases) EXPECT_EQ(Visible(c.text), c.shown) << c.shown;
}

TEST(Visible, KeptLineEndsAreOnlyLineFeedsAndTabs) {
    const std::string text =
        "one\n\ttwo\r\n\x1b[2J\xc2\x9b"
        "31m\x0b\x0c";
    EXPECT_EQ(Visible(text, LineEnds::Keep), "one\n\ttwo\\x0d\n\\x1b[2J\\u009b31m\\x0b\\x0c");
    EXPECT_EQ(Visible("a\xe2\x80\xa8\n", LineEnds::Keep), "a\\u2028\n");
    EXPECT_EQ(Visible(text), "one\\x0a\\x09two\\x0d\\x0a\\x1b[2J\\u009b31m\\x0b\\x0c");
}

TEST(Visible, PrintingInPiecesGivesTheSameBytesPaintedAsAWhole) {
    const std::string text = "id\x1b]52;c;eA==\x07 and more";
    for (Colouring colour : {Colouring::Off, Colouring::On}) {
        PrintConfig(colour);
        testing::internal::CaptureStdout();
        PrintVisible(text, [](std::string_view t) { return Bold(Cyan(t)); });
        PrintVisible(text);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  Bold(Cyan(Visible(text))) + Visible(text));
    }
    PrintConfig(Colouring::Off);
}

}  // namespace
}  // namespace console
