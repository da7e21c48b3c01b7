/*
 * Keeps two bounded stores in one Control, the queued scripts and the request log, and serves the
 * endpoints that fill, read and clear them. Handle puts a control request through Refusal, then
 * picks AddScript, ListRequests, Reset or AddUser by the name after the prefix. AddScript appends
 * to the queue of a method and path, and TakeScripted later consumes from its front; the counters
 * beside the queues and the log must change with them, under control.mutex. AddUser works on the
 * account store instead, under that store's own mutex, and no function here holds both.
 */
#include "services/control.h"

#include "http/json_body.h"
#include "http/loopback.h"
#include "http/replies.h"
#include "store/ids.h"
#include "store/journal.h"
#include "store/records.h"

namespace local::control {
namespace {

using nlohmann::json;

// Enough for any test run; a long-lived server must not grow without bound, and reading the
// whole log out must stay quick.
constexpr std::size_t kMaxLogged = 10000;
// The count alone would not bound memory, since one body may be large, so Record applies both
// limits.
constexpr std::size_t kMaxLoggedBytes = 16 * 1024 * 1024;
// AddScript's error text spells out this limit and the next one, so a change here needs the same
// change there.
constexpr std::size_t kMaxScripts = 1000;
constexpr std::size_t kMaxScriptBytes = 16 * 1024 * 1024;

// Record adds this size on entry and takes it off on eviction. Both must use the same formula, or
// loggedBytes drifts away from what the log holds.
std::size_t SizeOf(const http::Request& request) {
    std::size_t size = request.target.size() + request.body.size();
    for (const auto& header : request.headers) size += header.name.size() + header.value.size();
    return size;
}

// The key is counted once per script although the map stores it once per queue. That is harmless
// because TakeScripted subtracts the same sum, taken while the script's body is still in place.
std::size_t SizeOf(const std::string& key, const Script& script) {
    return key.size() + script.body.size() + script.contentType.size();
}

// Differences are gathered over the whole length instead of returning at the first one, so the
// time taken does not tell how many leading characters were right. Only a wrong length ends the
// comparison early.
bool SameSecret(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

bool IsJsonType(const std::string* contentType) {
    if (!contentType) return false;
    std::string_view type = *contentType;
    // Parameters are cut off first: "application/json ; charset=utf-8" becomes "application/json "
    // and, after the loop below, "application/json". Without a semicolon find gives npos and the
    // whole value stays.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    return http::EqualsIgnoreCase(type, "application/json");
}

// Returns nullopt when the request may go on. The secret is compared last, so a request that fails
// on Host, Origin or content type learns nothing about it.
std::optional<http::Response> Refusal(const Control& control, const http::Request& request) {
    if (!loopback::HasLoopbackHost(request, loopback::MissingHost::Refuse)) {
        return replies::Error(403, "FORBIDDEN", "control requests need a loopback Host");
    }
    if (request.Find("Origin")) {
        return replies::Error(403, "FORBIDDEN", "control requests never come from a web page");
    }
    // GET is exempt because it carries no body to declare. POST needs the type even where the body
    // goes unread, as for a reset.
    if (request.method != "GET" && !IsJsonType(request.Find("Content-Type"))) {
        return replies::Error(415, "UNSUPPORTED_MEDIA_TYPE",
                              "control requests carry Content-Type: application/json");
    }
    const auto* secret = request.Find(kSecretHeader);
    if (!secret || !SameSecret(*secret, control.secret)) {
        return replies::Error(
            401, "BAD_CREDENTIALS",
            "the control secret is missing or wrong (" + std::string(kSecretHeader) + ")");
    }
    return std::nullopt;
}

// The script's fields, checked; or the 400 reply.
std::optional<http::Response> ReadScript(const json& body, std::string& key, Script& script) {
    std::optional<std::string> method, path, text, contentType;
    std::optional<std::int64_t> status, times;
    std::optional<bool> drop;
    // The braced list runs each reader before the loop starts, so the loop only picks the first
    // error in the order written here. Absent fields stay nullopt and are judged below.
    for (auto error :
         {json_body::ReadString(body, "method", method), json_body::ReadString(body, "path", path),
          json_body::ReadString(body, "body", text),
          json_body::ReadString(body, "contentType", contentType),
          json_body::ReadInteger(body, "status", status),
          json_body::ReadInteger(body, "times", times), json_body::ReadBool(body, "drop", drop)}) {
        if (error) return *error;
    }
    // A token holds no space, so the first space in the key built below always ends the method.
    if (!method || method->empty() || !http::IsToken(*method)) {
        return replies::Error(400, "INVALID_BODY", "\"method\" is required");
    }
    if (!path || path->empty() || path->front() != '/') {
        return replies::Error(400, "INVALID_BODY", "\"path\" must start with /");
    }
    // A script that drops the connection needs no status, so the range is checked only for one
    // that answers.
    bool dropping = drop.value_or(false);
    if (!dropping && (!status || *status < 200 || *status > 599)) {
        return replies::Error(400, "INVALID_BODY", "\"status\" must be 200 to 599");
    }
    // The lower bound matters to TakeScripted, which counts down and removes the script on
    // reaching exactly 0; a start at 0 would go to -1 and stay queued.
    if (times && (*times < 1 || *times > 1000000)) {
        return replies::Error(400, "INVALID_BODY", "\"times\" must be 1 to 1000000");
    }
    // The value goes into a header line: a line break in it would add headers or a body.
    if (contentType && !http::IsSafeFieldValue(*contentType)) {
        return replies::Error(400, "INVALID_BODY",
                              "\"contentType\" must not hold control characters");
    }
    // For example "GET /a?x=1" for a path with a query and "GET /a" for one without; TakeScripted
    // builds its lookup keys the same way.
    key = *method + " " + *path;
    script.status = static_cast<int>(status.value_or(200));
    script.body = text.value_or("");
    script.drop = dropping;
    script.remaining = static_cast<long>(times.value_or(1));
    if (contentType) {
        script.contentType = *contentType;
    } else if (!script.body.empty()) {
        // Scripts come with the control secret, and may stand for replies of any size.
        script.contentType = json_body::Parse(script.body, json_body::kUnbounded)
                                 ? "application/json"
                                 : "text/plain; charset=utf-8";
    }
    return std::nullopt;
}

// Parsing and checking happen before the lock is taken, so a bad or large body does not hold up
// requests that are looking for their script.
http::Response AddScript(Control& control, const http::Request& request) {
    json body;
    if (auto error = json_body::ParseObject(request.body, body)) return *error;
    std::string key;
    Script script;
    if (auto error = ReadScript(body, key, script)) return *error;

    std::lock_guard lock(control.mutex);
    // Measured before the script is moved into the queue, which would leave its strings
    // unspecified. The limits are tested before anything changes, so a refused script leaves no
    // trace.
    auto size = SizeOf(key, script);
    if (control.scriptCount >= kMaxScripts || control.scriptBytes + size > kMaxScriptBytes) {
        return replies::Error(429, "TOO_MANY_SCRIPTS",
                              "the queue holds 1000 scripts or 16 MiB at most; reset it first");
    }
    // Taken under the lock, so the numbers rise in queueing order across all keys and TakeScripted
    // can compare the fronts of two queues.
    script.order = control.nextOrder++;
    control.scripts[key].push_back(std::move(script));
    ++control.scriptCount;
    control.scriptBytes += size;
    return replies::Empty(204);
}

json LoggedJson(const Logged& logged) {
    const auto& r = logged.request;
    // Headers become [name, value] pairs in an array, not an object, so repeated names and their
    // order survive. Starting from an array also gives [] when there are none.
    json headers = json::array();
    for (const auto& header : r.headers) headers.push_back({header.name, header.value});
    // The body goes out as Base64 because it may hold bytes that are not UTF-8, which JSON text
    // cannot carry.
    return {{"server", logged.server}, {"method", r.method},          {"path", r.target},
            {"headers", headers},      {"body", ids::Base64(r.body)}, {"time_ns", r.timeNs}};
}

http::Response ListRequests(Control& control) {
    std::vector<std::shared_ptr<const Logged>> entries;
    {
        // Only the pointers are copied under the lock. An entry evicted or reset meanwhile stays
        // alive through its copy until the text is written.
        std::lock_guard lock(control.mutex);
        entries.assign(control.log.begin(), control.log.end());
    }
    // One entry at a time, so that only the text is ever held whole.
    http::Response response = replies::Json(200, json::array());
    // The empty array above serves for the status and content type; its body is replaced here by
    // hand-joined entries. A size above 1 means that an entry already follows the bracket, so a
    // comma is due.
    response.body = "[";
    for (const auto& entry : entries) {
        if (response.body.size() > 1) response.body += ',';
        response.body += replies::Dump(LoggedJson(*entry));
    }
    response.body += ']';
    return response;
}

http::Response AddUser(store::Store& store, const http::Request& request) {
    json body;
    if (auto error = json_body::ParseObject(request.body, body)) return *error;
    std::optional<std::string> email, key;
    if (auto error = json_body::ReadString(body, "email", email)) return *error;
    if (auto error = json_body::ReadString(body, "apiKey", key)) return *error;
    std::string canonical = ids::NewUuid();
    if (key) {
        // The canonical form is what gets compared, stored and returned, so two spellings of one
        // UUID count as the same key.
        auto parsed = ids::CanonicalUuid(*key);
        if (!parsed) return replies::Error(400, "INVALID_BODY", "\"apiKey\" must be a UUID");
        canonical = *parsed;
    }

    // Held from the duplicate check to the commit, so two requests with the same key cannot both
    // pass the check.
    std::lock_guard lock(store.mutex);
    for (const auto& existing : store.state.apiKeys) {
        if (existing.key == canonical) return replies::Error(409, "ALREADY_EXISTS");
    }
    auto& user = store::AddUser(store.state, "");
    // Set after the account exists because the default address is built from the first 8
    // characters of its new ID.
    user.email = email.value_or("user-" + user.id.substr(0, 8) + "@vexa.local");
    store::AddApiKey(store.state, canonical, user.id);
    json reply = {{"id", user.id}, {"email", user.email}, {"apiKey", canonical}};
    store::Changes changes;
    store::Put(changes, user);
    // Relies on the key just added being the last one, which holds as long as nothing else is
    // added in between.
    store::Put(changes, store.state.apiKeys.back());
    try {
        store::Commit(store, changes);
    } catch (const std::exception& error) {
        return replies::Error(500, "STORAGE_ERROR", error.what());
    }
    return replies::Json(201, reply);
}

// Clears scripts and log with their counters in one step. nextOrder keeps rising, since only the
// order between scripts matters, and accounts made through AddUser stay.
void Reset(Control& control) {
    std::lock_guard lock(control.mutex);
    control.scripts.clear();
    control.scriptCount = 0;
    control.scriptBytes = 0;
    control.log.clear();
    control.loggedBytes = 0;
}

}  // namespace

bool IsControlPath(std::string_view path) {
    return path.starts_with(kPrefix);
}

void Record(Control& control, std::string_view server, const http::Request& request) {
    if (!control.enabled) return;
    // The request is copied before the lock is taken, to keep the locked part short.
    auto entry = std::make_shared<const Logged>(Logged{std::string(server), request});
    std::lock_guard lock(control.mutex);
    control.log.push_back(std::move(entry));
    control.loggedBytes += SizeOf(request);
    // Evicts from the oldest end until both limits hold: the 10001st entry pushes out the first. A
    // single request above 16 MiB removes everything, itself included, which leaves loggedBytes at
    // 0 and ends the loop.
    while (control.log.size() > kMaxLogged || control.loggedBytes > kMaxLoggedBytes) {
        control.loggedBytes -= SizeOf(control.log.front()->request);
        control.log.pop_front();
    }
}

std::optional<http::Response> TakeScripted(Control& control, const http::Request& request) {
    if (!control.enabled) return std::nullopt;
    std::lock_guard lock(control.mutex);
    if (control.scriptCount == 0) return std::nullopt;
    // A script for the whole target (path and query) and one for the path alone may both match.
    auto exact = control.scripts.find(request.method + " " + request.target);
    // Without a query both keys would be the same, so the second lookup is skipped.
    auto plain = request.target == request.path
                     ? control.scripts.end()
                     : control.scripts.find(request.method + " " + request.path);
    auto chosen = exact;
    // The order of the tests matters: exact is dereferenced only once it is known not to be the
    // end. With order 5 queued for "GET /a?x=1" and order 3 for "GET /a", the plain one answers
    // first.
    if (chosen == control.scripts.end() ||
        (plain != control.scripts.end() &&
         plain->second.front().order < exact->second.front().order)) {
        chosen = plain;
    }
    if (chosen == control.scripts.end()) return std::nullopt;

    // A queue in the map is never empty, because the last script takes its entry with it below;
    // front() relies on that.
    auto& queue = chosen->second;
    auto& script = queue.front();
    http::Response response;
    response.status = script.status;
    response.body = script.body;
    response.contentType = script.contentType;
    response.drop = script.drop;
    if (--script.remaining == 0) {
        // The size must be read before pop_front, which destroys the script that the reference
        // names.
        control.scriptBytes -= SizeOf(chosen->first, script);
        --control.scriptCount;
        queue.pop_front();
        if (queue.empty()) control.scripts.erase(chosen);
    }
    return response;
}

http::Response Handle(Control& control, store::Store& store, const http::Request& request) {
    if (auto refused = Refusal(control, request)) return *refused;
    // The path must start with the prefix, as IsControlPath tests; a shorter one would make substr
    // throw. "/_control/script" leaves "script".
    auto name = std::string_view(request.path).substr(kPrefix.size());
    // Gives the 405 reply for a wrong method, or nullopt to go on.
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
        Reset(control);
        return replies::Empty(204);
    }
    if (name == "user") {
        if (auto wrong = only("POST")) return *wrong;
        return AddUser(store, request);
    }
    return replies::Error(404, "NOT_FOUND", "unknown control path");
}

}  // namespace local::control
