// The shared request machinery of the platform API: one client, the headers every request
// carries, the reaction to a missing reply and to an unexpected status.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class Auth { Token, None };           // whether "Authorization" is sent
enum class Headers { Api, None };          // node agents get no headers at all
enum class ConnectFailure { Fail, Bang };  // "...server [FAIL]" or "...server!"
// A request sent again on a kept connection that closes without a reply is resent by the
// transport on a new one; a caller that counts its attempts asks for a new connection itself.
enum class Connection { Reuse, Fresh };

struct Request {
    std::string method;
    std::string url;
    std::optional<std::string> body;  // sent with "Content-Type: application/json"
    Auth auth = Auth::Token;
    Headers headers = Headers::Api;
    Connection connection = Connection::Reuse;
};

struct Reply {
    long status = 0;
    std::string body;
};

// One exchange through the shared client; empty when no reply arrives.
std::optional<Reply> Send(const Request& request);

// Send, but a missing reply prints the operation's connect-failure line and ends the process.
Reply Call(const Request& request, ConnectFailure failure);

// Hands the reply to HTTPError unless its status is exactly `expected`.
void ExpectStatus(const Reply& reply, long expected);

// `Server` of the global configuration followed by `path`.
std::string ApiUrl(std::string_view path);

// A value placed into a URL path: percent-encoded so it cannot change the path or the query.
// A value holding a control character ends the process with a clear line.
std::string Segment(std::string_view value);

// Reply bodies: a JSON object, or an empty object when the body is not one. Fields read with
// these helpers take their zero value when absent or of another type.
nlohmann::json DecodeObject(std::string_view body);
std::string TextField(const nlohmann::json& object, std::string_view key);
int64_t IntegerField(const nlohmann::json& object, std::string_view key);
bool BooleanField(const nlohmann::json& object, std::string_view key);
const nlohmann::json* Field(const nlohmann::json& object, std::string_view key);

}  // namespace platform
