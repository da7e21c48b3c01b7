// A reply's head says whether the connection stays open and how long the body is; the body
// follows only where one may, never after HEAD.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include "http/message.h"

namespace {

using local::http::Persistence;
using local::http::ReplyPart;

struct SerializeCase {
    const char* what;
    int status;
    // The length a GET would have; nothing means that the length of the body is announced. It has
    // an effect with HeadOnly alone.
    std::optional<std::size_t> headLength;
    Persistence persistence;
    ReplyPart part;
    std::string expected;
};

class Serialize : public testing::TestWithParam<SerializeCase> {};

// The response keeps the same type, header and 3-byte body in each case, so a difference in the
// output comes from the status, the head length, the persistence or the part asked for.
TEST_P(Serialize, WritesTheHeadAndTheBodyWhereOneFollows) {
    const auto& c = GetParam();
    local::http::Response response;
    response.status = c.status;
    response.contentType = "text/plain";
    response.body = "abc";
    response.headers = {{"X-Id", "7"}};
    response.headLength = c.headLength;
    EXPECT_EQ(local::http::Serialize(response, c.persistence, c.part), c.expected) << c.what;
}

// The comparison is exact, so the order of the header lines is fixed too: Server, Content-Type,
// the response's own headers, Content-Length, Connection. A head length of 10 replaces the 3 after
// HEAD, but a whole reply keeps 3, since that many bytes follow. A 204 drops the type, the length
// and the body although the response has all of them set, and keeps its own headers.
INSTANTIATE_TEST_SUITE_P(
    Cases, Serialize,
    testing::Values(
        SerializeCase{"whole, kept open", 200, std::nullopt, Persistence::KeepAlive,
                      ReplyPart::Whole,
                      "HTTP/1.1 200 OK\r\nServer: vexa-local\r\nContent-Type: text/plain\r\n"
                      "X-Id: 7\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\nabc"},
        SerializeCase{"whole, closed; a GET's length is for HEAD only", 200, 10, Persistence::Close,
                      ReplyPart::Whole,
                      "HTTP/1.1 200 OK\r\nServer: vexa-local\r\nContent-Type: text/plain\r\n"
                      "X-Id: 7\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc"},
        SerializeCase{"HEAD announces the body it leaves out", 200, std::nullopt,
                      Persistence::KeepAlive, ReplyPart::HeadOnly,
                      "HTTP/1.1 200 OK\r\nServer: vexa-local\r\nContent-Type: text/plain\r\n"
                      "X-Id: 7\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\n"},
        SerializeCase{"HEAD announces the length a GET would get", 200, 10, Persistence::Close,
                      ReplyPart::HeadOnly,
                      "HTTP/1.1 200 OK\r\nServer: vexa-local\r\nContent-Type: text/plain\r\n"
                      "X-Id: 7\r\nContent-Length: 10\r\nConnection: close\r\n\r\n"},
        SerializeCase{"204 has neither body nor length", 204, std::nullopt, Persistence::KeepAlive,
                      ReplyPart::Whole,
                      "HTTP/1.1 204 No Content\r\nServer: vexa-local\r\nX-Id: 7\r\n"
                      "Connection: keep-alive\r\n\r\n"},
        SerializeCase{"204 neither after HEAD", 204, 10, Persistence::Close, ReplyPart::HeadOnly,
                      "HTTP/1.1 204 No Content\r\nServer: vexa-local\r\nX-Id: 7\r\n"
                      "Connection: close\r\n\r\n"}));

// Both functions must write the same head, so that a head sent apart from its body gives the same
// bytes as a reply serialized in one piece.
TEST(SerializeHead, IsTheWholeReplyWithoutItsBody) {
    local::http::Response response;
    response.body = "abc";
    EXPECT_EQ(local::http::SerializeHead(response, Persistence::Close, ReplyPart::Whole) + "abc",
              local::http::Serialize(response, Persistence::Close, ReplyPart::Whole));
}

}  // namespace
