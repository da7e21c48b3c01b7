#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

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

namespace config {
namespace {

TEST(InstantRange, LifetimesOutOfRangeSaturateToInstantsThatParseAgain) {
    const Instant now = Now();
    struct Case {
        int64_t seconds;
        std::string written;  // empty: only the round trip is checked
    };
    const Case cases[] = {
        {std::numeric_limits<int64_t>::max(), "9999-12-31T23:59:59.999999999Z"},
        {253402300799, "9999-12-31T23:59:59.999999999Z"},
        {std::numeric_limits<int64_t>::min(), "0001-01-01T00:00:00Z"},
        {-253402300799, "0001-01-01T00:00:00Z"},
        {3600, ""},
        {0, ""},
    };
    for (const Case& c : cases) {
        const Instant later = AddSeconds(now, c.seconds);
        const std::string text = FormatRfc3339(later);
        if (!c.written.empty()) {
            EXPECT_EQ(text, c.written) << c.seconds;
        }
        const auto back = ParseRfc3339(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, later) << text;
    }
    EXPECT_EQ(AddSeconds(now, 3600).unix_seconds, now.unix_seconds + 3600);
}

TEST(InstantRange, StampsWhoseOffsetLeavesTheWritableYearsAreKeptWithinThem) {
    struct Case {
        const char* stamp;
        const char* written;
    };
    const Case cases[] = {
        {"0000-01-01T00:22:10+05:30", "0001-01-01T00:00:00Z"},
        {"0001-01-01T00:00:00+00:01", "0001-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59-23:59", "9999-12-31T23:59:59.999999999Z"},
        {"2024-05-03T14:22:10+02:00", "2024-05-03T12:22:10Z"},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseRfc3339(c.stamp);
        ASSERT_TRUE(parsed.has_value()) << c.stamp;
        EXPECT_EQ(FormatRfc3339(*parsed), c.written) << c.stamp;
        EXPECT_EQ(ParseRfc3339(FormatRfc3339(*parsed)), parsed) << c.stamp;
    }
}

}  // namespace
}  // namespace config
