#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/colour.h"
#include "console/exit.h"
#include "platform/loopback_peer.h"
#include "release/record.h"
#include "release/store.h"
#include "release/version_check.h"

namespace {

using platform_test::Answer;
using platform_test::LoopbackPeer;
using platform_test::Received;
using release::Force;
using release::StoreClient;
using release::UpdateFlags;

constexpr const char* kFailureLine = "💥 Failed to check latest version, try again later...\n";

std::string Header(const Received& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            return value;
        }
    }
    return {};
}

StoreClient Client(const LoopbackPeer& peer, std::string access = "AKIAIOSFODNN7EXAMPLE",
                   std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY") {
    return StoreClient{peer.Url(), "eu-west-3", std::move(access), std::move(secret)};
}

struct Outcome {
    std::optional<std::string> latest;
    std::optional<int> status;
    std::string out;
};

Outcome RunIsVersionValid(const UpdateFlags& flags, const StoreClient& client) {
    console::PrintConfig(false);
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

TEST(ReleaseRecord, DecodesTheLatestReleaseNumber) {
    struct Case {
        std::string content;
        std::optional<std::string> latest;
    };
    const std::vector<Case> cases = {
        {R"({"vxcli":"26.01.29"})", "26.01.29"},
        {R"({"other":1,"vxcli":"26.02.01-rc1","more":[true]})", "26.02.01-rc1"},
        {R"({"VXCLI":"26.01.29"})", "26.01.29"},
        {R"({"Vxcli":"a","vxcli":"b"})", "b"},
        {R"({"other":"26.01.29"})", ""},
        {R"({"vxcli":null})", ""},
        {R"({})", ""},
        {" \n{\"vxcli\" : \"26.01.29\"}\n", "26.01.29"},
        {R"({"vxcli":260129})", std::nullopt},
        {R"({"vxcli":["26.01.29"]})", std::nullopt},
        {R"(["vxcli","26.01.29"])", std::nullopt},
        {R"("26.01.29")", std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
        {R"({"vxcli":"26.01.29")", std::nullopt},
        {R"({"vxcli":"26.01.29"} trailing)", std::nullopt},
        {"<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code></Error>", std::nullopt},
        {std::string("{\"vxcli\":\"\xff\"}"), std::nullopt},
        {std::string(10000, '[') + std::string(10000, ']'), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(release::DecodeRecord(c.content), c.latest) << c.content.substr(0, 60);
    }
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

TEST(StorePath, EncodesOutsideTheUnreservedSet) {
    using release::Slash;
    EXPECT_EQ(release::EncodePath("version.json", Slash::Keep), "version.json");
    EXPECT_EQ(release::EncodePath("a b/c~d_e-f", Slash::Keep), "a%20b/c~d_e-f");
    EXPECT_EQ(release::EncodePath("a/b?c#d%", Slash::Encode), "a%2Fb%3Fc%23d%25");
    EXPECT_EQ(release::EncodePath("\xc3\xa9", Slash::Keep), "%C3%A9");
}

TEST(StoreRead, SignsAPathStyleGetWithThePayloadHash) {
    LoopbackPeer peer(200, R"({"vxcli":"26.01.29"})");
    EXPECT_EQ(release::GetObject(Client(peer), "artifacts", "version.json"),
              R"({"vxcli":"26.01.29"})");
    const auto& requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const Received& request = requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/artifacts/version.json");
    EXPECT_EQ(Header(request, "x-amz-content-sha256"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string authorization = Header(request, "Authorization");
    EXPECT_EQ(authorization.rfind("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/", 0), 0u)
        << authorization;
    EXPECT_NE(authorization.find("/eu-west-3/s3/aws4_request, "
                                 "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
                                 "Signature="),
              std::string::npos)
        << authorization;
    EXPECT_FALSE(Header(request, "x-amz-date").empty());
    for (const auto& [name, value] : request.headers) {
        EXPECT_EQ(value.find("wJalrXUtnFEMI"), std::string::npos) << name;
    }
}

TEST(StoreRead, GoesUnsignedWithoutBothKeys) {
    for (const auto& [access, secret] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"AKIAIOSFODNN7EXAMPLE", ""}, {"", "secret"}}) {
        LoopbackPeer peer(200, "{}");
        EXPECT_EQ(release::GetObject(Client(peer, access, secret), "artifacts", "version.json"),
                  "{}");
        const auto& requests = peer.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(Header(requests[0], "Authorization"), "") << access;
    }
}

TEST(StoreRead, LeavesNothingWhenTheStoreDoesNotDeliver) {
    struct Case {
        std::string label;
        int status;
        std::string body;
        Answer answer;
    };
    const std::vector<Case> cases = {
        {"missing object", 404, "<Error><Code>NoSuchKey</Code></Error>", Answer::Reply},
        {"refused signature", 403, R"({"vxcli":"99.99.99"})", Answer::Reply},
        {"redirect", 301, "", Answer::Reply},
        {"over the cap", 200, "{\"vxcli\":\"" + std::string(70000, '9') + "\"}", Answer::Reply},
        {"closed unanswered", 200, "", Answer::Drop},
    };
    for (const auto& c : cases) {
        LoopbackPeer peer(c.status, c.body, c.answer);
        EXPECT_EQ(release::GetObject(Client(peer), "artifacts", "version.json"), std::nullopt)
            << c.label;
    }
}

TEST(StoreRead, RefusesARegionThatWouldBreakTheSigningText) {
    LoopbackPeer peer(200, "{}");
    StoreClient client = Client(peer);
    client.region = "us-east-1:s4";
    EXPECT_EQ(release::GetObject(client, "artifacts", "version.json"), std::nullopt);
    EXPECT_TRUE(peer.Requests().empty());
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
        const release::VersionCheck check = release::CheckVersion(flags, "26.01.28");
        EXPECT_EQ(check.update_offered, c.outdated) << c.latest;
        EXPECT_EQ(check.latest, c.latest);
    }
    unsetenv("VX_WEBSITE_URL");
}

}  // namespace
