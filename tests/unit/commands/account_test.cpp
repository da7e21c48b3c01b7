#include <gtest/gtest.h>

#include "commands/account.h"
#include "config/instant.h"

namespace {

config::Instant At(const char* text) {
    return *config::ParseRfc3339(text);
}

TEST(LoginWindow, RefusedUntilOneCalendarMonthMinusTwoHours) {
    struct Case {
        const char* expiry;
        const char* now;
        bool refused;
    };
    const Case cases[] = {
        // 31 January plus one month is 3 March (2 March in a leap year), minus two hours.
        {"2025-01-31T12:00:00Z", "2025-03-03T09:59:59Z", true},
        {"2025-01-31T12:00:00Z", "2025-03-03T10:00:00Z", true},  // not after the limit
        {"2025-01-31T12:00:00Z", "2025-03-03T10:00:00.000000001Z", false},
        {"2024-01-31T12:00:00Z", "2024-03-02T10:00:01Z", false},
        {"2024-01-31T12:00:00Z", "2024-03-02T09:59:00Z", true},
        {"2026-01-10T00:00:00Z", "2026-01-09T00:00:00Z", true},  // not yet expired
        {"2026-12-20T00:00:00Z", "2027-01-19T21:59:59Z", true},  // across the year's end
        {"2026-12-20T00:00:00Z", "2027-01-19T22:00:01Z", false},
        {"0001-01-01T00:00:00Z", "2026-12-15T00:00:00Z", false},  // signed out
    };
    for (const auto& c : cases) {
        EXPECT_EQ(commands::LoginStillValid(At(c.expiry), At(c.now)), c.refused)
            << c.expiry << " at " << c.now;
    }
}

TEST(ShownServer, NeverShowsTheCredentialsOfAnAddress) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"http://127.0.0.1:3100", "http://127.0.0.1:3100"},
        {"http://alice:secret@127.0.0.1:3100", "http://127.0.0.1:3100"},
        {"https://alice@api.example.test/v1?x=@y#@z", "https://api.example.test/v1?x=@y#@z"},
        {"https://a@b:c@d@host:8443/p@q", "https://host:8443/p@q"},  // the last @ ends them
        {"https://host/path@not-credentials", "https://host/path@not-credentials"},
        {"alice:secret@host", "host"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(commands::ShownServer(c.url), c.shown) << c.url;
}

}  // namespace
