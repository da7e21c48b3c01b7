#include "platform/client.h"

#include <algorithm>
#include <cctype>

#include "config/global_config.h"
#include "console/exit.h"
#include "net/exchange.h"
#include "platform/http_error.h"
#include "util/percent.h"

namespace platform {
namespace {

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

}  // namespace

std::optional<Reply> Send(const Request& request) {
    // One session for the whole process keeps the connection to the platform open between the
    // requests of a command. It is never closed: the process ends right after its last
    // request, and closing would only shut connections down politely.
    static net::Session& session = *new net::Session;

    net::Request exchange;
    exchange.method = request.method;
    exchange.url = request.url;
    if (request.body) exchange.body = *request.body;
    exchange.max_body = kMaxReplyBody;
    exchange.connection = request.connection;
    exchange.idle = net::Idle::Limited;
    exchange.redirects = request.redirects;
    // Requests to the platform carry the key or a token; a node agent's get no headers at all.
    if (request.headers == Headers::Api) {
        if (exchange.redirects == Redirects::Any) exchange.redirects = Redirects::SameOrigin;
        const config::GlobalConfig& global = config::Global();
        if (request.auth == Auth::Token) {
            if (HasControl(global.AccessToken.Token)) {
                console::PrintExitError(
                    "🤖 The stored access token is damaged, use 'vxcli logout -q'");
            }
            exchange.headers.push_back("Authorization: " + global.AccessToken.Token);
        }
        if (request.body) exchange.headers.push_back("Content-Type: application/json");
        exchange.headers.push_back("X-Powered-By: " + global.Version);
    }

    net::Reply reply = net::Exchange(session, exchange);
    if (reply.status == 0) return std::nullopt;
    return Reply{reply.status, std::move(reply.body), reply.state};
}

Reply Call(const Request& request, ConnectFailure failure) {
    auto reply = Send(request);
    if (!reply || reply->state != BodyState::Whole) ConnectError(failure);
    return std::move(*reply);
}

void ExpectStatus(const Reply& reply, long expected) {
    if (reply.status != expected) HTTPError(reply.body);
}

std::string ApiUrl(std::string_view path) {
    return config::Global().Server + std::string(path);
}

std::string Segment(std::string_view value) {
    if (HasControl(value)) {
        console::PrintExitError(
            "🤖 The identifier holds characters that cannot be sent in a request");
    }
    // "." and ".." are path steps, not names, even when sent as they are.
    if (value == ".") return "%2E";
    if (value == "..") return "%2E%2E";
    return util::PercentEncode(value, util::IsUnreserved);
}

const nlohmann::json* Field(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    if (auto it = object.find(key); it != object.end()) return &*it;
    // Keys are matched without regard to case when no exact match exists.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& name = it.key();
        if (name.size() == key.size() &&
            std::equal(name.begin(), name.end(), key.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return &*it;
        }
    }
    return nullptr;
}

std::string TextField(const nlohmann::json& object, std::string_view key) {
    return std::string(TextView(object, key));
}

std::string_view TextView(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = Field(object, key);
    if (value == nullptr || !value->is_string()) return {};
    return value->get_ref<const std::string&>();
}

int64_t IntegerField(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = Field(object, key);
    if (value == nullptr) return 0;
    if (value->is_number_integer()) {
        if (value->is_number_unsigned() && value->get<uint64_t>() > INT64_MAX) return 0;
        return value->get<int64_t>();
    }
    return 0;
}

bool BooleanField(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = Field(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

}  // namespace platform
