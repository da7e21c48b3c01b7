/*
 * Serves the control paths and keeps what they steer. Handle queues scripted replies, lists or
 * clears the request log and adds accounts, while Record fills the log and TakeScripted hands out
 * the queued replies. Scripts, log and byte count share the control's mutex; accounts live in the
 * store under its own mutex, and no function here holds both.
 */
#include "control.h"

#include "ids.h"
#include "json_body.h"
#include "replies.h"

namespace local::control {
namespace {

using nlohmann::json;

// Enough for any test run; a long-lived server must not grow without bound.
constexpr size_t kMaxLogged = 100000;
constexpr size_t kMaxLoggedBytes = 256 * 1024 * 1024;

// Record adds this figure when a request enters the log and subtracts it when the request leaves,
// so it must give the same result both times. Otherwise the unsigned total would drift or wrap
// below zero.
size_t SizeOf(const http::Request& request) {
    size_t size = request.target.size() + request.body.size();
    for (const auto& header : request.headers) size += header.name.size() + header.value.size();
    return size;
}

// Checks the whole body before taking the lock, so a bad script queues nothing.
http::Response AddScript(Control& control, const http::Request& request) {
    json body;
    if (auto error = json_body::ParseObject(request.body, body)) return *error;
    std::optional<std::string> method, path, text, contentType;
    std::optional<std::int64_t> status, times;
    std::optional<bool> drop;
    // The list runs all seven reads before the loop starts; with several wrong fields, the first
    // in this order is reported.
    for (auto error :
         {json_body::ReadString(body, "method", method), json_body::ReadString(body, "path", path),
          json_body::ReadString(body, "body", text),
          json_body::ReadString(body, "contentType", contentType),
          json_body::ReadInteger(body, "status", status),
          json_body::ReadInteger(body, "times", times), json_body::ReadBool(body, "drop", drop)}) {
        if (error) return *error;
    }
    if (!method || method->empty())
        return replies::Error(400, "INVALID_BODY", "\"method\" is required");
    if (!path || path->empty() || path->front() != '/') {
        return replies::Error(400, "INVALID_BODY", "\"path\" must start with /");
    }
    bool dropping = drop.value_or(false);
    // A dropped reply needs no status; the 200 filled in below is then a mere placeholder. A
    // status given along with drop is not range-checked.
    if (!dropping && (!status || *status < 200 || *status > 599)) {
        return replies::Error(400, "INVALID_BODY", "\"status\" must be 200 to 599");
    }
    // The lower bound matters to TakeScripted, which erases a script when its count reaches
    // exactly 0: a script starting at 0 would go to -1 and never be used up.
    if (times && (*times < 1 || *times > 1000000)) {
        return replies::Error(400, "INVALID_BODY", "\"times\" must be 1 to 1000000");
    }

    Script script;
    script.method = *method;
    script.path = *path;
    script.status = static_cast<int>(status.value_or(200));
    script.body = text.value_or("");
    script.drop = dropping;
    script.remaining = static_cast<long>(times.value_or(1));
    if (contentType) {
        script.contentType = *contentType;
    } else if (!script.body.empty()) {
        // Guesses the type by trying to parse: {"a":1} and a bare 42 count as JSON, while hello is
        // plain text.
        script.contentType =
            json_body::Parse(script.body) ? "application/json" : "text/plain; charset=utf-8";
    }
    std::lock_guard lock(control.mutex);
    control.scripts.push_back(std::move(script));
    return replies::Empty(204);
}

http::Response ListRequests(Control& control) {
    json list = json::array();
    std::lock_guard lock(control.mutex);
    for (const auto& logged : control.log) {
        const auto& r = logged.request;
        json headers = json::array();
        // Name and value go in as a two-element array, so repeated headers and their order
        // survive, which an object would lose.
        for (const auto& header : r.headers) headers.push_back({header.name, header.value});
        list.push_back({{"server", logged.server},
                        {"method", r.method},
                        {"path", r.target},
                        {"headers", headers},
                        {"body", ids::Base64(r.body)},
                        {"time_ns", r.timeNs}});
    }
    return replies::Json(200, list);
}

http::Response AddUser(store::Store& store, const http::Request& request) {
    json body;
    if (auto error = json_body::ParseObject(request.body, body)) return *error;
    std::optional<std::string> email, key;
    if (auto error = json_body::ReadString(body, "email", email)) return *error;
    if (auto error = json_body::ReadString(body, "apiKey", key)) return *error;
    std::string canonical = ids::NewUuid();
    if (key) {
        // Compared and stored in canonical form, so that two spellings of one UUID count as the
        // same key.
        auto parsed = ids::CanonicalUuid(*key);
        if (!parsed) return replies::Error(400, "INVALID_BODY", "\"apiKey\" must be a UUID");
        canonical = *parsed;
    }

    std::lock_guard lock(store.mutex);
    for (const auto& existing : store.state.apiKeys) {
        if (existing.key == canonical) return replies::Error(409, "ALREADY_EXISTS");
    }
    // A copy of the whole state, taken under the lock and before the first change, to go back to
    // if saving fails.
    auto before = store.state;
    auto& user = store::AddUser(store.state, "");
    user.email = email.value_or("user-" + user.id.substr(0, 8) + "@vexa.local");
    store::AddApiKey(store.state, canonical, user.id);
    json reply = {{"id", user.id}, {"email", user.email}, {"apiKey", canonical}};
    try {
        store::Save(store);
    } catch (const std::exception& error) {
        // Without this the account would exist in memory but not in the data file, and a retry
        // with the same key would get 409.
        store.state = std::move(before);
        return replies::Error(500, "STORAGE_ERROR", error.what());
    }
    return replies::Json(201, reply);
}

}  // namespace

bool IsControlPath(std::string_view path) {
    return path.starts_with(kPrefix);
}

void Record(Control& control, std::string_view server, const http::Request& request) {
    std::lock_guard lock(control.mutex);
    control.log.push_back({std::string(server), request});
    control.loggedBytes += SizeOf(request);
    // Drops the oldest until both limits hold. A single request above the byte limit removes
    // itself as well; the count is then 0, so the loop ends before front() is called on an empty
    // log.
    while (control.log.size() > kMaxLogged || control.loggedBytes > kMaxLoggedBytes) {
        control.loggedBytes -= SizeOf(control.log.front().request);
        control.log.pop_front();
    }
}

// The oldest matching script wins, so scripts for one path play in turn: a 500 with times 2 and
// then a 200 give 500, 500, 200 and after that nullopt.
std::optional<http::Response> TakeScripted(Control& control, const http::Request& request) {
    std::lock_guard lock(control.mutex);
    for (auto it = control.scripts.begin(); it != control.scripts.end(); ++it) {
        // A script for /v1/a answers whatever the query is; one for /v1/a?x=1 needs exactly that
        // target.
        bool withQuery = it->path.find('?') != std::string::npos;
        if (it->method != request.method) continue;
        if ((withQuery ? request.target : request.path) != it->path) continue;
        http::Response response;
        response.status = it->status;
        response.body = it->body;
        response.contentType = it->contentType;
        response.drop = it->drop;
        // Comes after the fields are copied, since erasing invalidates the iterator; returning at
        // once keeps the loop from advancing it.
        if (--it->remaining == 0) control.scripts.erase(it);
        return response;
    }
    return std::nullopt;
}

// Call this only for paths that IsControlPath accepts: substr throws if the path is shorter than
// the prefix. What remains must match a name exactly, so "script/" gets 404.
http::Response Handle(Control& control, store::Store& store, const http::Request& request) {
    auto name = std::string_view(request.path).substr(kPrefix.size());
    auto only = [&](std::string_view method) -> std::optional<http::Response> {
        if (request.method == method) return std::nullopt;
        return replies::MethodNotAllowed(method);
    };
    if (name == "script") {
        if (auto wrong = only("POST")) return *wrong;
        return AddScript(control, request);
    }
    if (name == "requests") {
        if (auto wrong = only("GET")) return *wrong;
        return ListRequests(control);
    }
    if (name == "reset") {
        if (auto wrong = only("POST")) return *wrong;
        std::lock_guard lock(control.mutex);
        control.scripts.clear();
        control.log.clear();
        // Has to be cleared along with the log, or Record would start evicting too early. Accounts
        // added earlier stay.
        control.loggedBytes = 0;
        return replies::Empty(204);
    }
    if (name == "user") {
        if (auto wrong = only("POST")) return *wrong;
        return AddUser(store, request);
    }
    return replies::Error(404, "NOT_FOUND", "unknown control path");
}

}  // namespace local::control
