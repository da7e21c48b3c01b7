#include "platform/auth.h"

#include "config/global_config.h"
#include "config/save_failure.h"
#include "console/exit.h"
#include "platform/client.h"
#include "platform/http_error.h"
#include "platform/json_body.h"
#include "platform/reply_shapes.h"

namespace platform {
namespace {

// A lifetime past this is no platform's: it, or a negative one, would store an expiry years away
// from any real one (year 1 for -2^63) and pass for a working session.
constexpr int64_t kLongestLifetime = int64_t{100} * 366 * 24 * 3600;

bool LifetimeIsReadable(const nlohmann::json& lifetime) {
    if (lifetime.is_number_unsigned()) return lifetime.get<uint64_t>() <= kLongestLifetime;
    if (!lifetime.is_number_integer()) return false;
    const auto seconds = lifetime.get<int64_t>();
    return seconds >= 0 && seconds <= kLongestLifetime;
}

struct Token {
    std::string access_token;
    int64_t expires_in;
};

Token RequestToken(const std::string& key) {
    const Reply reply =
        Call({"POST", ApiUrl("/v1/auth/apiKey"), JsonBody({{"key", key}}), Auth::None},
             ConnectFailure::Fail);
    ExpectStatus(reply, 200);
    const nlohmann::json object = DecodeReply(reply.body, shapes::kToken);
    // A reply without a usable token is a failure, never a session: saving it would report a
    // sign-in that did not happen and replace a working token with an empty one.
    const nlohmann::json* lifetime = Field(object, "expiresIn");
    std::string token = TextField(object, "accessToken");
    if (token.empty() || lifetime == nullptr || !LifetimeIsReadable(*lifetime)) {
        HTTPError(reply.body);
    }
    return {std::move(token), IntegerField(object, "expiresIn")};
}

}  // namespace

void TryLogin(const std::string& api_key) {
    const Token token = RequestToken(api_key);
    // The key reaches the file only together with a token obtained for it.
    config::Global().User.APIKey = api_key;
    // Signing in is this write: a session kept only in memory would be lost at once.
    if (!config::Global().SaveToken(token.access_token, token.expires_in)) {
        console::PrintExitError(config::SaveFailed());
    }
}

void NewToken() {
    const Token token = RequestToken(config::Global().User.APIKey);
    // Renewal happens on the way to another command, which goes on with the token in memory.
    (void)config::Global().SaveToken(token.access_token, token.expires_in);
}

bool GetUserInfo() {
    const Reply reply = Call({"GET", ApiUrl("/v1/user/")}, ConnectFailure::Fail);
    // An error answer is the platform's refusal, not a user without an ID and an e-mail.
    ExpectStatus(reply, 200);
    const RecordReply record = DecodeRecord(reply.body, shapes::kUser);
    // Nothing is saved from a reply that did not decode: the session would lose who it is.
    if (!record.decoded) return false;
    const nlohmann::json& object = record.object;
    if (!config::Global().SaveUserInfo(TextField(object, "id"), TextField(object, "email"))) {
        console::PrintExitError(config::SaveFailed());
    }
    return true;
}

}  // namespace platform
