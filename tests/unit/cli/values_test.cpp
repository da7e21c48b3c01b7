/*
 * Checks cli::ParseInteger against a table of texts, where an empty optional means the text is
 * refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "cli/command.h"

namespace {

TEST(Integer, GoStylePrefixes) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    };
    // The prefix picks the base: 0x1F is 16 + 15 = 31, and a bare leading zero means octal, so 017
    // is 15 and 08 is refused. One underscore may stand between digits or after a prefix, not at
    // an end or doubled.
    const Case cases[] = {
        {"8080", 8080},
        {"-1", -1},
        {"+7", 7},
        {"0x1F", 31},
        {"0X1f", 31},
        {"0o17", 15},
        {"017", 15},
        {"0b101", 5},
        {"0", 0},
        {"-0x10", -16},
        {"1_000", 1000},
        {"0x_ff", 255},
        {"00", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"08", std::nullopt},
        {"0x", std::nullopt},
        {"0b2", std::nullopt},
        {"1_", std::nullopt},
        {"_1", std::nullopt},
        {"1__0", std::nullopt},
        {"12abc", std::nullopt},
        {"1.5", std::nullopt},
        {" 1", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::ParseInteger(c.text), c.value) << c.text;
}

}  // namespace
