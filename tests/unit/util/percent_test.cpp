/*
 * Checks percent-encoding, where a predicate given by the caller decides which bytes stay as they
 * are.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/percent.h"

namespace {

TEST(PercentEncode, KeepsOnlyWhatTheCallerAllows) {
    EXPECT_EQ(util::PercentEncode("", util::IsUnreserved), "");
    EXPECT_EQ(util::PercentEncode("Az09-._~", util::IsUnreserved), "Az09-._~");
    EXPECT_EQ(util::PercentEncode("a b/c?d%", util::IsUnreserved), "a%20b%2Fc%3Fd%25");
    // Encoding works on bytes, not characters, so the two bytes of "é" become %C3%A9.
    EXPECT_EQ(util::PercentEncode(std::string("\0\xff\xc3\xa9", 4), util::IsUnreserved),
              "%00%FF%C3%A9");
    const auto keep_slash = [](unsigned char c) { return c == '/' || util::IsUnreserved(c); };
    EXPECT_EQ(util::PercentEncode("a/b c", keep_slash), "a/b%20c");
}

TEST(IsUnreserved, IsTheAsciiSetOfRfc3986) {
    std::string kept;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int c = 0; c < 256; ++c) {
        if (util::IsUnreserved(static_cast<unsigned char>(c))) kept += static_cast<char>(c);
    }
    EXPECT_EQ(kept, "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");
}

}  // namespace
