#include "api/router.h"

#include <algorithm>
#include <cctype>

#include "api/routes.h"
#include "http/json_body.h"
#include "http/query.h"
#include "http/replies.h"
#include "store/ids.h"
#include "store/journal.h"

namespace local::api {
namespace {

void Authenticate(Context& context) {
    const auto* token = context.request.Find("Authorization");
    if (!token || token->empty()) {
        context.authError = replies::Error(401, "BAD_CREDENTIALS", "missing access token");
        return;
    }
    if (const auto* stored = store::FindToken(context.state, *token)) {
        if (context.nowMs >= stored->expiresAtMs) {
            context.authError = replies::Error(401, "BAD_CREDENTIALS", "access token expired");
            return;
        }
        context.user = store::FindUser(context.state, stored->userId);
        if (context.user) return;
    }
    context.authError = replies::Error(401, "BAD_CREDENTIALS", "unknown access token");
}

// Splits "/v1/a/b/" into {"v1", "a", "b"}; nullopt for empty parts in the middle.
std::optional<std::vector<std::string_view>> Segments(std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    path.remove_prefix(1);
    if (path.ends_with('/')) path.remove_suffix(1);
    std::vector<std::string_view> parts;
    if (path.empty()) return parts;
    for (;;) {
        auto slash = path.find('/');
        auto part = path.substr(0, slash);
        if (part.empty()) return std::nullopt;
        parts.push_back(part);
        if (slash == std::string_view::npos) return parts;
        path.remove_prefix(slash + 1);
    }
}

// Whether the path's segments fit the pattern; `id` gets what its "{…}" part matched.
bool Matches(std::string_view pattern, const std::vector<std::string_view>& segments,
             std::string_view& id) {
    // Walked in place: every request tries the patterns, which must cost no allocation.
    std::size_t i = 0;
    while (!pattern.empty()) {
        pattern.remove_prefix(1);  // the slash
        const auto part = pattern.substr(0, pattern.find('/'));
        pattern.remove_prefix(part.size());
        if (i == segments.size()) return false;
        if (part.starts_with('{')) {
            id = segments[i];
        } else if (part != segments[i]) {
            return false;
        }
        ++i;
    }
    return i == segments.size();
}

// Where a request goes, found from its method and path alone.
struct Destination {
    const Route* route = nullptr;  // none: Refusal answers
    std::string_view id;
    Access access = Access::Anyone;  // of the pattern the path matched
    std::string allowed;  // the methods of the pattern the path matched; empty: none matched
};

Destination Find(const http::Request& request) {
    Destination found;
    auto segments = Segments(request.path);
    if (!segments) return found;
    const auto routes = Routes();
    for (auto first = routes.begin(); first != routes.end(); ++first) {
        if (!Matches(first->pattern, *segments, found.id)) continue;
        // The path is this pattern's: its rows say which methods it takes.
        found.access = first->access;
        for (auto row = first; row != routes.end() && row->pattern == first->pattern; ++row) {
            if (row->method == request.method) {
                found.route = &*row;
                return found;
            }
            found.allowed += (found.allowed.empty() ? "" : ", ") + std::string(row->method);
        }
        return found;
    }
    return found;
}

std::optional<http::Response> ReadBody(Body kind, const std::string& text, nlohmann::json& out) {
    if (kind == Body::Any || (kind == Body::ObjectOrEmpty && text.empty())) return std::nullopt;
    return json_body::ParseObject(text, out);
}

// The reply when no row takes the request: 405 for a known path, else 404.
http::Response Refusal(const Destination& to) {
    if (to.allowed.empty()) return replies::Error(404, "NOT_FOUND", "no such path");
    return replies::MethodNotAllowed(to.allowed);
}

http::Response Dispatch(Context& context, const Destination& to) {
    // A signed-in pattern tells a stranger nothing, not even the methods it takes.
    if (to.access == Access::SignedIn && context.authError) return *context.authError;
    if (!to.route) return Refusal(to);
    return to.route->handler(context, to.id);
}

std::optional<std::size_t> SmallNumber(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(std::stoul(text));
}

}  // namespace

http::Response Handle(store::Store& store, const Settings& settings, const http::Request& request) {
    // Everything that needs no state is done before the lock: finding the route, reading the
    // body. What is refused then without looking at the state is answered at once.
    const auto to = Find(request);
    nlohmann::json body;
    auto bodyError = to.route ? ReadBody(to.route->body, request.body, body) : std::nullopt;
    if (to.access == Access::Anyone) {
        if (!to.route) return Refusal(to);
        if (bodyError) return *bodyError;
    }
    std::string awaited;
    std::int64_t timeoutSeconds = 0;
    {
        std::lock_guard lock(store.mutex);
        Context context{store.state, settings, request, std::move(body), std::move(bodyError)};
        context.nowMs = ids::NowMs();
        Authenticate(context);
        auto response = Dispatch(context, to);
        if (!context.changes.Empty()) {
            try {
                store::Commit(store, context.changes);
            } catch (const std::exception& error) {
                return replies::Error(500, "STORAGE_ERROR", error.what());
            }
        }
        for (auto& hand : context.afterCommit) hand();
        if (context.awaitTask.empty()) return response;
        awaited = context.awaitTask;
        const auto* task = store::FindTask(store.state, awaited);
        for (const auto& f : store.state.functions) {
            if (task && f.id == task->functionId) timeoutSeconds = f.capabilities.timeout;
        }
    }
    // The function's own time limit ends its task; the wait allows for starting its container.
    runtime::Await(*settings.runner, awaited, std::chrono::seconds(timeoutSeconds + 60));
    std::lock_guard lock(store.mutex);
    const auto* task = store::FindTask(store.state, awaited);
    if (task && task->completed) return ResultReply(*task);
    return replies::Json(202, {{"id", awaited}});
}

store::Function* FindOwnFunction(Context& context, std::string_view id) {
    if (!context.user) return nullptr;
    for (auto& function : context.state.functions) {
        if (function.id == id && function.owner == context.user->id) return &function;
    }
    return nullptr;
}

std::optional<http::Response> ReadPage(const Context& context, Page& page) {
    if (auto limit = http::QueryParam(context.request.query, "limit")) {
        auto value = SmallNumber(*limit);
        if (!value || *value < 1 || *value > 100) {
            return replies::Error(400, "INVALID_LIMIT", "limit must be 1 to 100");
        }
        page.limit = *value;
    }
    if (auto offset = http::QueryParam(context.request.query, "offset")) {
        auto value = SmallNumber(*offset);
        if (!value) return replies::Error(400, "INVALID_OFFSET", "offset must be 0 or more");
        page.offset = *value;
    }
    return std::nullopt;
}

bool IsDescriptionValid(std::string_view text) {
    return text.size() <= 256 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

}  // namespace local::api
