// Health, API-key exchange and the signed-in user.
#include <algorithm>

#include "api/routes.h"
#include "http/json_body.h"
#include "http/replies.h"
#include "store/ids.h"

namespace local::api {
namespace {

// The most expired tokens one sign-in removes. As a sign-in adds just one token, a backlog shrinks
// while the work per request stays bounded.
constexpr std::size_t kPrunedPerSignIn = 64;

}  // namespace

http::Response Health(Context&, std::string_view) {
    return replies::Empty(204);
}

// Errors in the body are answered first. A key that is absent, malformed or unknown, or whose user
// no longer exists, then ends in the same 401.
http::Response IssueToken(Context& context, std::string_view) {
    if (context.bodyError) return *context.bodyError;
    const auto& body = context.body;
    std::optional<std::string> key;
    if (auto error = json_body::ReadString(body, "key", key)) return *error;
    auto canonical = key ? ids::CanonicalUuid(*key) : std::nullopt;
    const store::ApiKey* found = nullptr;
    if (canonical) {
        for (const auto& stored : context.state.apiKeys) {
            if (stored.key == *canonical) found = &stored;
        }
    }
    if (!found || !store::FindUser(context.state, found->userId)) {
        return replies::Error(401, "BAD_CREDENTIALS", "unknown API key");
    }

    // Each sign-in drops a few expired tokens, so that they go at the pace new ones come.
    for (const auto& expired :
         store::ExpiredTokens(context.state, context.nowMs, kPrunedPerSignIn)) {
        store::RemoveToken(context.state, expired);
        store::Remove(context.changes, store::Kind::Token, expired);
    }
    // Expiry is kept in milliseconds and the lifetime in seconds: 3600 adds 3,600,000. The reply
    // gives the lifetime in seconds.
    store::Token token{ids::NewAccessToken(), found->userId,
                       context.nowMs + context.settings.tokenLifetimeSeconds * 1000};
    store::PutToken(context.state, token);
    // Changing the state alone does not reach the data file, so the put is noted in `changes` as
    // well.
    store::Put(context.changes, token);
    return replies::Json(
        200, {{"accessToken", token.token}, {"expiresIn", context.settings.tokenLifetimeSeconds}});
}

http::Response CurrentUser(Context& context, std::string_view) {
    // Reads `user` without a check, so the request must be signed in before it gets here.
    return replies::Json(200, {{"id", context.user->id}, {"email", context.user->email}});
}

}  // namespace local::api
