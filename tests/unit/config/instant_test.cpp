#include <gtest/gtest.h>

#include "config/instant.h"

namespace {

using config::Instant;

TEST(Instant, FormatsAndParses) {
    struct Case {
        std::string text;
        std::string canonical;  // the UTC form it is written back in
    };
    const Case cases[] = {
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {"2026-01-28T10:00:00.123456789Z", "2026-01-28T10:00:00.123456789Z"},
        {"2026-01-28T10:00:00.500Z", "2026-01-28T10:00:00.5Z"},
        {"2026-01-28T12:30:00+02:30", "2026-01-28T10:00:00Z"},
        {"2024-02-29T23:59:59.000000001-01:00", "2024-03-01T00:59:59.000000001Z"},
        {"1969-12-31T23:59:59.9Z", "1969-12-31T23:59:59.9Z"},
    };
    for (const auto& c : cases) {
        const auto parsed = config::ParseRfc3339(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(config::FormatRfc3339(*parsed), c.canonical);
    }
    EXPECT_TRUE(config::ParseRfc3339("0001-01-01T00:00:00Z")->IsZero());
}

TEST(Instant, RejectsMalformedTexts) {
    for (const char* text :
         {"", "2026-01-28", "2026-01-28T10:00:00", "2026-02-30T10:00:00Z", "2026-13-01T00:00:00Z",
          "2026-01-28T10:00:00.Z", "2026-01-28T10:00:00.1234567890Z", "2026-01-28T10:00:00Zjunk",
          "2026-01-28 10:00:00Z"}) {
        EXPECT_FALSE(config::ParseRfc3339(text)) << text;
    }
}

TEST(Instant, CalendarRollsOver) {
    // 31 January plus one month is 3 March (2 March in a leap year).
    EXPECT_EQ(config::FormatRfc3339(config::FromCivilUtc({2025, 2, 31, 0, 0, 0, 0})),
              "2025-03-03T00:00:00Z");
    EXPECT_EQ(config::FormatRfc3339(config::FromCivilUtc({2024, 2, 31, 0, 0, 0, 0})),
              "2024-03-02T00:00:00Z");
    EXPECT_EQ(config::FormatRfc3339(config::FromCivilUtc({2025, 13, 1, 0, 0, 0, 0})),
              "2026-01-01T00:00:00Z");
}

}  // namespace
