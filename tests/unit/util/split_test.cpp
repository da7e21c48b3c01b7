/*
 * Checks splitting at one separator character, where n separators give n + 1 pieces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/split.h"

namespace {

using Pieces = std::vector<std::string>;

TEST(Split, KeepsEveryPieceEmptyOnesToo) {
    EXPECT_EQ(util::Split("", ','), Pieces{""});
    EXPECT_EQ(util::Split("amd64", ','), Pieces{"amd64"});
    // The extra parentheses keep the macro from taking the commas inside the braces as argument
    // breaks.
    EXPECT_EQ(util::Split("amd64,arm64", ','), (Pieces{"amd64", "arm64"}));
    EXPECT_EQ(util::Split("a,,b", ','), (Pieces{"a", "", "b"}));
    EXPECT_EQ(util::Split(",", ','), (Pieces{"", ""}));
    EXPECT_EQ(util::Split("a,b,", ','), (Pieces{"a", "b", ""}));
    EXPECT_EQ(util::Split("a;b,c", ';'), (Pieces{"a", "b,c"}));
}

}  // namespace
