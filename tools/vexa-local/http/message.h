#pragma once
// HTTP/1.1 messages as this server sees them: requests keep their header lines in the order and
// spelling they arrived in, because the tests judge the client by exactly that.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace local::http {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;
    std::string target;  // as received: path, then "?" and the query when there is one
    std::string path;
    std::string query;  // without the "?"
    std::string version;
    std::vector<Header> headers;
    std::string body;
    std::int64_t timeNs = 0;  // when the request was complete, nanoseconds since the epoch

    // First header of that name, compared without regard to case.
    const std::string* Find(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::string contentType;  // empty: no Content-Type header
    std::string body;
    std::vector<Header> headers;
    bool drop = false;  // close the connection without answering
    // The Content-Length a reply to HEAD announces when it is not the body's: the length a GET
    // would get, for a reply made without fetching that body.
    std::optional<std::size_t> headLength;
};

// Parses the request line and header lines of one head (no trailing empty line). On failure
// returns the status to answer with (400 or 505); nothing else of `out` is to be trusted then.
std::optional<int> ParseHead(std::string_view head, Request& out);

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool IsToken(std::string_view text);
// Without control characters, so that the value cannot end its header line early.
bool IsSafeFieldValue(std::string_view text);
// Whether every header of the reply can be written as one line each.
bool HasSafeHeaders(const Response& response);

// The members of a comma-separated field value, without the blanks around them; empty ones are
// left out.
std::vector<std::string_view> ListMembers(std::string_view value);

// Whether the connection stays open after this request, by the request's version and Connection.
// An HTTP/1.0 request with a transfer coding closes it whatever it asks: its framing is not to be
// trusted.
bool WantsKeepAlive(const Request& request);

std::string_view ReasonPhrase(int status);

// What becomes of the connection once the reply is sent; its Connection header says so.
enum class Persistence { KeepAlive, Close };
// A reply to HEAD is its head alone; any other reply is whole.
enum class ReplyPart { Whole, HeadOnly };

// Whether the reply's body follows its head: never for 1xx, 204 and 304, nor after HEAD.
bool CarriesBody(const Response& response, ReplyPart part);
// The status line and header lines, with the empty line that ends them; a reply to HEAD may
// announce the length a GET would get.
std::string SerializeHead(const Response& response, Persistence persistence, ReplyPart part);
// The head and the body (when it carries one) together.
std::string Serialize(const Response& response, Persistence persistence, ReplyPart part);

}  // namespace local::http
