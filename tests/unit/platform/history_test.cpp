#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "commands/listings.h"

namespace {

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
