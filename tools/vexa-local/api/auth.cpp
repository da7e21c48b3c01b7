// Health, API-key exchange and the signed-in user.
#include <algorithm>

#include "api/router.h"
#include "http/json_body.h"
#include "http/replies.h"
#include "store/ids.h"

namespace local::api {
namespace {

// The cap keeps a single sign-in from clearing a long backlog while the store's lock is held; what
// is left over waits for later sign-ins.
constexpr std::size_t kPrunedPerSignIn = 64;

http::Response IssueToken(Context& context) {
    nlohmann::json body;
    if (auto error = json_body::ParseObject(context.request.body, body)) return *error;
    std::optional<std::string> key;
    if (auto error = json_body::ReadString(body, "key", key)) return *error;
    // A missing key and one that is no UUID both leave this empty, so they end in the same 401 as
    // a key that is not stored.
    auto canonical = key ? ids::CanonicalUuid(*key) : std::nullopt;
    const store::ApiKey* found = nullptr;
    if (canonical) {
        for (const auto& stored : context.state.apiKeys) {
            if (stored.key == *canonical) found = &stored;
        }
    }
    // The owner is looked up too: a key whose user is gone must not yield a token.
    if (!found || !store::FindUser(context.state, found->userId)) {
        return replies::Error(401, "BAD_CREDENTIALS", "unknown API key");
    }

    // Each sign-in drops a few expired tokens, so that they go at the pace new ones come.
    for (const auto& expired :
         store::ExpiredTokens(context.state, context.nowMs, kPrunedPerSignIn)) {
        store::RemoveToken(context.state, expired);
        store::Remove(context.changes, store::Kind::Token, expired);
    }
    // The lifetime is in seconds and the clock in milliseconds, so the default 3600 puts the
    // expiry 3,600,000 ms after now.
    store::Token token{ids::NewAccessToken(), found->userId,
                       context.nowMs + context.settings.tokenLifetimeSeconds * 1000};
    store::PutToken(context.state, token);
    // The state serves later lookups, the noted change takes the token to the data file; leaving
    // out either would lose it now or after a restart.
    store::Put(context.changes, token);
    return replies::Json(
        200, {{"accessToken", token.token}, {"expiresIn", context.settings.tokenLifetimeSeconds}});
}

}  // namespace

// Health and the key exchange ignore authError because they must work before the caller has a
// token. The user path tests it first, which is what makes context.user non-null below.
std::optional<http::Response> RouteAuth(Context& context) {
    const auto& s = context.segments;
    const auto& method = context.request.method;
    if (s.size() == 1 && s[0] == "health") {
        if (method != "GET" && method != "HEAD") return replies::MethodNotAllowed("GET, HEAD");
        return replies::Empty(204);
    }
    if (s.size() == 2 && s[0] == "auth" && s[1] == "apiKey") {
        if (method != "POST") return replies::MethodNotAllowed("POST");
        return IssueToken(context);
    }
    if (s.size() == 1 && s[0] == "user") {
        if (context.authError) return context.authError;
        if (method != "GET") return replies::MethodNotAllowed("GET");
        return replies::Json(200, {{"id", context.user->id}, {"email", context.user->email}});
    }
    return std::nullopt;
}

}  // namespace local::api
