// The shared request machinery of the platform API: one client, the headers every request
// carries, the reaction to a missing reply and to an unexpected status.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "net/exchange.h"
#include "platform/http_error.h"

namespace platform {

enum class Auth { Token, None };   // whether "Authorization" is sent
enum class Headers { Api, None };  // node agents get no headers at all
using net::Connection;
using net::Redirects;

struct Request {
    std::string method;
    std::string url;
    std::optional<std::string> body;  // sent with "Content-Type: application/json"
    Auth auth = Auth::Token;
    Headers headers = Headers::Api;
    Connection connection = Connection::Reuse;
    // With the API headers, Any is held to the same origin: they carry the key or a token.
    Redirects redirects = Redirects::Any;
};

using net::BodyState;

struct Reply {
    long status = 0;
    std::string body;
    BodyState state = BodyState::Whole;
};

// Replies larger than this are not kept: no reply of the platform comes near it, and an
// untrusted peer must not make the client hold an unbounded body.
inline constexpr size_t kMaxReplyBody = 64 * 1024 * 1024;

// One exchange through the shared client; empty when no reply arrives. A reply whose head
// arrived is returned even when its body did not arrive whole (`state` says so), for the caller
// to refuse. Requests to the platform carry the key or a token, so they follow redirects only to
// the same scheme, host and port; a redirect anywhere else counts as no reply.
std::optional<Reply> Send(const Request& request);

// Send, but a missing reply, or one whose body did not arrive whole, prints the operation's
// connect-failure line and ends the process: a body cut short must never read as an empty one.
Reply Call(const Request& request, ConnectFailure failure);

// Hands the reply to HTTPError unless its status is exactly `expected`.
void ExpectStatus(const Reply& reply, long expected);

// `Server` of the global configuration followed by `path`.
std::string ApiUrl(std::string_view path);

// A value placed into a URL path: percent-encoded so it cannot change the path or the query,
// dots included when the value is "." or "..", which would otherwise name another path.
// A value holding a control character ends the process with a clear line.
std::string Segment(std::string_view value);

// Fields of a decoded reply (reply_json.h) take their zero value when absent or of another type.
std::string TextField(const nlohmann::json& object, std::string_view key);
// The same text without a copy, valid while `object` is.
std::string_view TextView(const nlohmann::json& object, std::string_view key);
int64_t IntegerField(const nlohmann::json& object, std::string_view key);
bool BooleanField(const nlohmann::json& object, std::string_view key);
const nlohmann::json* Field(const nlohmann::json& object, std::string_view key);

}  // namespace platform
