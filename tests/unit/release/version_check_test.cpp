#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "console/colour.h"
#include "console/exit.h"
#include "platform/loopback_peer.h"
#include "release/store.h"
#include "release/store_client.h"
#include "release/version_check.h"

namespace {

using platform_test::Answer;
using platform_test::LoopbackPeer;
using release::Force;
using release::StoreClient;
using release::UpdateFlags;
using release_test::Client;

constexpr const char* kFailureLine = "💥 Failed to check latest version, try again later...\n";

struct Outcome {
    std::optional<std::string> latest;
    std::optional<int> status;
    std::string out;
};

Outcome RunIsVersionValid(const UpdateFlags& flags, const StoreClient& client) {
    console::PrintConfig(console::Colouring::Off);
    Outcome outcome;
    testing::internal::CaptureStdout();
    try {
        outcome.latest = release::IsVersionValid(flags, client);
    } catch (const console::ExitRequest& exit) {
        outcome.status = exit.status;
    }
    std::fflush(stdout);
    outcome.out = testing::internal::GetCapturedStdout();
    return outcome;
}

TEST(ReleaseOrder, ComparesFixedWidthNumbersByteWise) {
    struct Case {
        std::string latest;
        std::string current;
        bool newer;
    };
    const std::vector<Case> cases = {
        {"26.01.29", "26.01.28", true},
        {"26.01.28", "26.01.28", false},
        {"26.01.27", "26.01.28", false},
        {"27.01.01", "26.12.31", true},
        {"26.01.28-rc1", "26.01.28", true},
        {"", "26.01.28", false},
        {"26.01.28", "", true},
        {"\xff", "26.01.28", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(release::IsNewer(c.latest, c.current), c.newer) << c.latest << " " << c.current;
    }
}

TEST(VersionCheck, AGivenVersionIsTakenWithoutARequest) {
    LoopbackPeer peer(200, R"({"vxcli":"11.11.11"})");
    UpdateFlags flags;
    flags.version = "27.01.01";
    const Outcome outcome = RunIsVersionValid(flags, Client(peer));
    EXPECT_EQ(outcome.latest, "27.01.01");
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(peer.Requests().empty());
}

TEST(VersionCheck, AnUnreadableRecordEndsWithTheFailureLines) {
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> latest;
    };
    const std::vector<Case> cases = {
        {200, R"({"vxcli":"26.01.29"})", "26.01.29"},
        {200, R"({"name":"vxcli"})", ""},
        {200, "not json", std::nullopt},
        {200, R"({"vxcli":1})", std::nullopt},
        {404, R"({"vxcli":"26.01.29"})", std::nullopt},
    };
    for (const auto& c : cases) {
        LoopbackPeer peer(c.status, c.body);
        testing::internal::CaptureStderr();
        const Outcome outcome = RunIsVersionValid({}, Client(peer));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(outcome.latest, c.latest) << c.body;
        EXPECT_EQ(outcome.status, c.latest ? std::nullopt : std::optional<int>(1)) << c.body;
        EXPECT_EQ(outcome.out, c.latest ? "" : kFailureLine) << c.body;
        EXPECT_EQ(err, c.latest ? "" : "👉 If persists, perform a clean installation!\n") << c.body;
    }
}

TEST(VersionCheck, ForceOrANewerReleaseSaysNotUpdated) {
    setenv("VX_WEBSITE_URL", "https://example.test/vx", 1);
    struct Case {
        std::string latest;
        Force force;
        bool outdated;
    };
    const std::vector<Case> cases = {
        {"26.01.29", Force::No, true},  {"26.01.28", Force::No, false},
        {"26.01.27", Force::No, false}, {"26.01.28", Force::Yes, true},
        {"26.01.27", Force::Yes, true},
    };
    for (const auto& c : cases) {
        UpdateFlags flags;
        flags.version = c.latest;
        flags.force = c.force;
        // The lines themselves are the update command's (tests/e2e and release/test_update).
        const release::VersionCheck check = release::CheckVersion(flags, "26.01.28");
        EXPECT_EQ(check.update_offered, c.outdated) << c.latest;
        EXPECT_EQ(check.latest, c.latest);
    }
    unsetenv("VX_WEBSITE_URL");
}

}  // namespace
