/*
 * Takes a parsed request through sign-in, routing, commit and, where a handler asks for it, the
 * wait for a task's result. Handle builds one Context under the store's lock; Authenticate and
 * Route fill it, and the handlers leave their changes, follow-up work and awaited task in it.
 * Follow-up work starts only after the commit has succeeded. The remaining functions are shared by
 * handlers to find the caller's function, read query parameters and paging, and check
 * descriptions.
 */
#include "api/router.h"

#include <algorithm>
#include <cctype>

#include "http/replies.h"
#include "store/ids.h"
#include "store/journal.h"

namespace local::api {
namespace {

// Refuses nothing itself: it sets either `user` or `authError`, and routing goes on in both cases.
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
        // A token whose user no longer exists falls through to the "unknown access token" error.
        context.user = store::FindUser(context.state, stored->userId);
        if (context.user) return;
    }
    context.authError = replies::Error(401, "BAD_CREDENTIALS", "unknown access token");
}

// Splits "/v1/a/b/" into {"a", "b"}; nullopt for empty parts in the middle.
std::optional<std::vector<std::string_view>> Segments(std::string_view rest) {
    // Just one trailing slash is forgiven: "a/b/" gives two parts, while "a//" still has an empty
    // part and gives nullopt.
    if (rest.ends_with('/')) rest.remove_suffix(1);
    std::vector<std::string_view> parts;
    if (rest.empty()) return parts;
    for (;;) {
        auto slash = rest.find('/');
        auto part = rest.substr(0, slash);
        if (part.empty()) return std::nullopt;
        parts.push_back(part);
        if (slash == std::string_view::npos) return parts;
        rest.remove_prefix(slash + 1);
    }
}

http::Response Route(Context& context) {
    const auto& path = context.request.path;
    if (path.starts_with("/vx/")) {
        auto id = std::string_view(path).substr(4);
        if (id.ends_with('/')) id.remove_suffix(1);
        return InvokePublic(context, id);
    }
    if (path.starts_with("/v1/")) {
        auto segments = Segments(std::string_view(path).substr(4));
        if (segments && !segments->empty()) {
            context.segments = std::move(*segments);
            // The first router to return a reply wins; nullopt passes the request on to the next.
            for (auto* router : {RouteAuth, RouteFunction, RouteTask, RouteEndpoint, RouteNode}) {
                if (auto response = router(context)) return std::move(*response);
            }
        }
    }
    return replies::Error(404, "NOT_FOUND", "no such path");
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A malformed escape is kept as written: "a%2Bb+c" becomes "a+b c", and "50%" stays "50%".
std::string Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<std::size_t> SmallNumber(const std::string& text) {
    // Nine digits make at most 999999999, which fits even a 32-bit unsigned long, so std::stoul
    // cannot throw. Signs and spaces are refused too.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(std::stoul(text));
}

}  // namespace

http::Response Handle(store::Store& store, const Settings& settings, const http::Request& request) {
    std::string awaited;
    std::int64_t timeoutSeconds = 0;
    {
        std::lock_guard lock(store.mutex);
        Context context{store.state, settings, request};
        context.nowMs = ids::NowMs();
        Authenticate(context);
        auto response = Route(context);
        if (!context.changes.Empty()) {
            try {
                store::Commit(store, context.changes);
            } catch (const std::exception& error) {
                return replies::Error(500, "STORAGE_ERROR", error.what());
            }
        }
        // The lock is still held here, so this work must not wait for TaskStarted, TaskFinished or
        // BuildFinished, which take the same lock.
        for (auto& hand : context.afterCommit) hand();
        if (context.awaitTask.empty()) return response;
        // Copied, as the Context ends with this block. A handler may set `awaitTask` only when
        // there is a runner, because the wait dereferences it.
        awaited = context.awaitTask;
        const auto* task = store::FindTask(store.state, awaited);
        for (const auto& f : store.state.functions) {
            if (task && f.id == task->functionId) timeoutSeconds = f.capabilities.timeout;
        }
    }
    // The function's own time limit ends its task; the wait allows for starting its container.
    runtime::Await(*settings.runner, awaited, std::chrono::seconds(timeoutSeconds + 60));
    // The lock was free during the wait so that TaskFinished could store the result. The task is
    // looked up afresh, since it may have been removed meanwhile; if it is gone or unfinished, the
    // reply is 202 with its identifier.
    std::lock_guard lock(store.mutex);
    const auto* task = store::FindTask(store.state, awaited);
    if (task && task->completed) return ResultReply(*task);
    return replies::Json(202, {{"id", awaited}});
}

// The pointer leads into the state's own list, so use it only under the lock and not after the
// list has changed.
store::Function* FindOwnFunction(Context& context, std::string_view id) {
    if (!context.user) return nullptr;
    for (auto& function : context.state.functions) {
        if (function.id == id && function.owner == context.user->id) return &function;
    }
    return nullptr;
}

std::optional<std::string> QueryParam(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        auto equals = pair.find('=');
        // The first match wins: "limit=5&limit=9" yields "5". A name without "=" yields an empty
        // text, not nullopt.
        if (Unescape(pair.substr(0, equals)) == name) {
            return equals == std::string_view::npos ? "" : Unescape(pair.substr(equals + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::optional<http::Response> ReadPage(const Context& context, Page& page) {
    // A parameter that is present but empty, as in "limit=", is an error and does not fall back to
    // the default.
    if (auto limit = QueryParam(context.request.query, "limit")) {
        auto value = SmallNumber(*limit);
        if (!value || *value < 1 || *value > 100) {
            return replies::Error(400, "INVALID_LIMIT", "limit must be 1 to 100");
        }
        page.limit = *value;
    }
    if (auto offset = QueryParam(context.request.query, "offset")) {
        auto value = SmallNumber(*offset);
        if (!value) return replies::Error(400, "INVALID_OFFSET", "offset must be 0 or more");
        page.offset = *value;
    }
    return std::nullopt;
}

bool IsDescriptionValid(std::string_view text) {
    // Empty text passes. Bytes above 127 fail whether char is signed or not, being below ' ' or
    // above '~'.
    return text.size() <= 256 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

}  // namespace local::api
