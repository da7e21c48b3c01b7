#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "commands/listings.h"
#include "console/exit.h"
#include "platform/task.h"

namespace {

struct QueryCase {
    std::string decoded;
    std::string sent;
};

class QuerySuffix : public testing::TestWithParam<QueryCase> {};

TEST_P(QuerySuffix, EncodesWhatWouldChangeTheQuery) {
    EXPECT_EQ(platform::EncodeQuerySuffix(GetParam().decoded), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuerySuffix,
    testing::Values(QueryCase{"", ""}, QueryCase{"?", "?"}, QueryCase{"?a=1&b=2", "?a=1&b=2"},
                    QueryCase{"?q=a b", "?q=a%20b"}, QueryCase{"?p=1+1", "?p=1%2B1"},
                    QueryCase{"?t=#x", "?t=%23x"}, QueryCase{"?pc=100%", "?pc=100%25"},
                    QueryCase{"?u=\xC3\xA9", "?u=%C3%A9"},
                    QueryCase{"?k=a/b?c:d@e!$'()*,;=-._~", "?k=a/b?c:d@e!$'()*,;=-._~"},
                    QueryCase{"?x=\"<>[]\\^`{|}", "?x=%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D"}));

TEST(QuerySuffix, RefusesControlCharacters) {
    const std::vector<std::string> queries = {"?a=\n", "?a=\r", "?a=\t", std::string("?a=\0", 4),
                                              "?a=\x7f"};
    for (const std::string& query : queries) {
        EXPECT_THROW(platform::EncodeQuerySuffix(query), console::ExitRequest) << query;
    }
}

class LocalZone : public testing::Test {
  protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void Use(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

  private:
    std::optional<std::string> saved_;
};

TEST_F(LocalZone, ConvertsToTheLocalZone) {
    Use("Asia/Kolkata");
    EXPECT_EQ(commands::LocalDayTime("2024-05-03T14:22:10.123Z"), "03/05 19:52");
    EXPECT_EQ(commands::LocalDayTime("2024-12-31T23:59:59.999999999-05:00"), "01/01 10:29");
    Use("America/New_York");
    EXPECT_EQ(commands::LocalDayTime("2024-05-03T14:22:10.123Z"), "03/05 10:22");
    EXPECT_EQ(commands::LocalDayTime("2024-03-10T07:30:00Z"), "10/03 03:30");  // after DST starts
    EXPECT_EQ(commands::LocalDayTime("2024-03-10T06:30:00Z"), "10/03 01:30");  // before
}

TEST_F(LocalZone, UnreadableStampsAreTheZeroInstant) {
    Use("UTC");
    for (const char* stamp : {"", "yesterday", "2024-05-03 14:22:10Z", "2024-13-03T14:22:10Z"}) {
        EXPECT_EQ(commands::LocalDayTime(stamp), "01/01 00:00") << stamp;
    }
}

}  // namespace
