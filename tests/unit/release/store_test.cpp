#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "platform/loopback_peer.h"
#include "release/store.h"
#include "release/store_client.h"

namespace {

using platform_test::Answer;
using platform_test::LoopbackPeer;
using platform_test::Received;
using release::StoreClient;
using release_test::Client;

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

}  // namespace
