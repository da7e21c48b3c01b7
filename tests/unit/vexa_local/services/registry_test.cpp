// The registry gate: only paths made of plain names go through, uploads may be large, and the
// engine signs in to the registry with the gate's credentials.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "services/registry.h"
#include "store/ids.h"

namespace {

// One request path and whether the gate lets it through.
struct PathCase {
    const char* path;
    bool plain;
};

class RegistryPath : public testing::TestWithParam<PathCase> {};

// The path is printed on failure, since the generated case names carry only an index.
TEST_P(RegistryPath, OnlyPlainNamesGoThrough) {
    EXPECT_EQ(local::registry::IsPlainPath(GetParam().path), GetParam().plain) << GetParam().path;
}

// The refused paths cover dot segments, percent escapes of dots and slashes in either letter case,
// empty segments, backslashes, ";" and "#". Only a whole segment of "." or ".." counts as a step,
// so "a..b" and "..." pass, and a slash at the very end is allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryPath,
    testing::Values(
        PathCase{"/v2", true}, PathCase{"/v2/", true}, PathCase{"/v2/abc/manifests/v1", true},
        PathCase{"/v2/abc/blobs/sha256:0123abcd", true}, PathCase{"/v2/abc/blobs/uploads/", true},
        PathCase{"/v2/abc/blobs/uploads/5b8e-11aa", true}, PathCase{"/v2/abc/tags/list", true},
        PathCase{"/v2/abc/../x/manifests/v1", false}, PathCase{"/v2/abc/./manifests/v1", false},
        PathCase{"/v2/abc/..", false}, PathCase{"/v2/..", false},
        PathCase{"/v2/abc/%2e%2e/x", false}, PathCase{"/v2/abc/%2E%2E/x", false},
        PathCase{"/v2/abc/.%2e/x", false}, PathCase{"/v2/abc/x%2f..%2fy", false},
        PathCase{"/v2/abc//x", false}, PathCase{"/v2//abc", false},
        PathCase{"/v2/abc/x\\..\\y", false}, PathCase{"/v2/abc/x;y", false},
        PathCase{"/v2/abc/x#y", false}, PathCase{"/v2/a..b/manifests/v1", true},
        PathCase{"/v2/.../x", true}));

}  // namespace

namespace {

// Only the method and the path are filled in, because the limit has to be chosen without looking
// at a body.
local::http::Request Head(const char* method, const char* path) {
    local::http::Request request;
    request.method = method;
    request.path = path;
    return request;
}

// Layers come through the gate in one body each; every other body keeps the usual limit.
TEST(RegistryBodies, OnlyUploadsUnderV2MayBeLarge) {
    using local::registry::MaxBodyBytes;
    // An upload may take half of the in-flight budget: 256 / 2 = 128. With a budget of 10 the half
    // would be 5, below the usual 8, so 8 stays.
    const std::size_t usual = 8, inFlight = 256;
    EXPECT_EQ(MaxBodyBytes(Head("PATCH", "/v2/abc/blobs/uploads/u"), usual, inFlight), 128u);
    EXPECT_EQ(MaxBodyBytes(Head("PUT", "/v2/abc/blobs/uploads/u"), usual, inFlight), 128u);
    EXPECT_EQ(MaxBodyBytes(Head("POST", "/v2/abc/blobs/uploads/"), usual, inFlight), 128u);
    // Being under /v2/ is not enough, as a GET keeps the usual limit, and so does a PUT to "/v2"
    // without the slash.
    EXPECT_EQ(MaxBodyBytes(Head("GET", "/v2/abc/blobs/sha256:00"), usual, inFlight), usual);
    EXPECT_EQ(MaxBodyBytes(Head("POST", "/v1/task/abc"), usual, inFlight), usual);
    EXPECT_EQ(MaxBodyBytes(Head("PUT", "/v2"), usual, inFlight), usual);
    // A budget too small to share never lowers the usual limit.
    EXPECT_EQ(MaxBodyBytes(Head("PATCH", "/v2/abc/blobs/uploads/u"), usual, 10), usual);
}

TEST(RegistryBodies, TheEnginesCredentialsAreUrlSafeJson) {
    // The credentials split at the first colon, so the password keeps its own. The low six bits of
    // ">", "?" and "~" are 62 or 63, the values that standard base64 writes as "+" and "/".
    const local::registry::Backend backend{"http://127.0.0.1:5000", "gate:p?>/~ass:word"};
    auto text = local::registry::EngineAuth(backend);
    EXPECT_EQ(text.find_first_of("+/"), std::string::npos);
    // Turns the URL-safe alphabet back into the standard one before FromBase64 reads it.
    for (char& c : text) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    const auto decoded = local::ids::FromBase64(text);
    // An ASSERT ends the test here on failure, because the next line dereferences the result.
    ASSERT_TRUE(decoded);
    const auto auth = nlohmann::json::parse(*decoded);
    EXPECT_EQ(auth["username"], "gate");
    EXPECT_EQ(auth["password"], "p?>/~ass:word");
    EXPECT_EQ(auth["serveraddress"], "127.0.0.1:5000");
    // Empty credentials give an empty text, not an encoded object with blank fields.
    EXPECT_EQ(local::registry::EngineAuth({"http://127.0.0.1:5000", ""}), "");
}

}  // namespace
