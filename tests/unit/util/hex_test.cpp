/*
 * Checks the conversion between a hexadecimal digit and its value, in both directions and both
 * letter cases.
 */
#include "util/hex.h"

#include <gtest/gtest.h>

namespace {

TEST(HexValue, ReadsDigitsOfEitherCaseAndRefusesTheRest) {
    // The refused characters include the direct neighbours of the accepted ranges, such as '/' and
    // ':' around the digits, and '\xff', which is negative where char is signed.
    const std::pair<char, int> cases[] = {
        {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'g', -1},    {'G', -1},
        {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}, {'\xff', -1},
    };
    for (const auto& [c, value] : cases) EXPECT_EQ(util::HexValue(c), value) << int(c);
}

TEST(HexDigit, WritesTheLowFourBitsInTheCaseAsked) {
    EXPECT_EQ(util::HexDigit(0), '0');
    EXPECT_EQ(util::HexDigit(0xB), 'B');
    EXPECT_EQ(util::HexDigit(0xB, util::LetterCase::Lower), 'b');
    EXPECT_EQ(util::HexDigit(0x3F), 'F');  // only the low four bits count
    for (unsigned v = 0; v < 16; ++v) {
        EXPECT_EQ(util::HexValue(util::HexDigit(v)), static_cast<int>(v));
        EXPECT_EQ(util::HexValue(util::HexDigit(v, util::LetterCase::Lower)), static_cast<int>(v));
    }
}

}  // namespace
