/*
 * Stands as a gate between registry clients and the backend registry. Handle checks the path, the
 * caller's access token and the ownership of the repository, then has Forward repeat the request
 * to the backend with curl and turns the collected Reply into the response. The store's mutex is
 * held for the token and ownership checks only, not during the transfer. HoldsTag and
 * AnonymousAccess ask the backend directly, with and without the gate's credentials, and
 * EngineAuth packs those credentials for the container engine.
 */
#include "services/registry.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "http/query.h"
#include "http/replies.h"
#include "runtime/outbound.h"
#include "store/ids.h"

namespace local::registry {
namespace {

// A registry chooses the manifest's format by Accept and may answer 404 for a tag whose format is
// not listed, so both index and single-image types of OCI and Docker are named.
constexpr std::string_view kManifestTypes =
    "Accept: application/vnd.oci.image.index.v1+json, "
    "application/vnd.docker.distribution.manifest.list.v2+json, "
    "application/vnd.oci.image.manifest.v1+json, "
    "application/vnd.docker.distribution.manifest.v2+json";

// Manifests and registry replies are small. A blob's bytes come through here only when a client
// fetches one (a push learns of blobs through HEAD), and then whole, in memory.
constexpr size_t kMaxReply = 16 * 1024 * 1024;

// Registry clients expect an "errors" array of objects with code and message, so failures of the
// gate itself take that shape too.
http::Response RegistryError(int status, std::string_view code, std::string_view message) {
    auto response = replies::Json(
        status, {{"errors", nlohmann::json::array({{{"code", code}, {"message", message}}})}});
    return response;
}

// Tells the client where to get a token, using the Host it already reached the gate by. Handle
// would answer the token path with this same 401, so token requests must be served before they get
// there.
http::Response Unauthorized(const http::Request& request, std::string_view message) {
    auto response = RegistryError(401, "UNAUTHORIZED", message);
    const std::string* host = request.Find("Host");
    std::string realm = "http://" + (host ? *host : std::string("127.0.0.1")) + "/v2/token";
    response.headers.push_back(
        {"WWW-Authenticate", "Bearer realm=\"" + realm + "\",service=\"vexa-local\""});
    return response;
}

// The user whose access token the request carries, or nullopt.
std::optional<std::string> Caller(const store::State& state, const http::Request& request) {
    // Needs store.mutex held, since it reads the tokens. The user ID is returned as a copy and may
    // be used after the lock is gone.
    const std::string* header = request.Find("Authorization");
    if (!header || !header->starts_with("Bearer ")) return std::nullopt;
    const std::string token = header->substr(7);
    const auto now = ids::NowMs();
    const auto* stored = store::FindToken(state, token);
    // A token is no longer valid at the very millisecond of its expiry.
    if (stored && now < stored->expiresAtMs) return stored->userId;
    return std::nullopt;
}

// An unknown ID and another account's function both give false, so Handle's refusal does not tell
// them apart.
bool OwnsFunction(const store::State& state, const std::string& user, std::string_view id) {
    return std::any_of(state.functions.begin(), state.functions.end(),
                       [&](const store::Function& f) { return f.id == id && f.owner == user; });
}

// The URL must hold "://"; IsBackendValid tests the scheme before it calls this. The port stays
// part of the result.
std::string HostOf(const std::string& url) {
    return url.substr(url.find("://") + 3);
}

// A status of 0 means that no complete answer came. When tooLarge is set the status is 0 as well,
// so tooLarge must be looked at first.
struct Reply {
    long status = 0;
    std::string body;
    std::vector<http::Header> headers;
    std::string contentType;
    std::optional<std::size_t> length;  // Content-Length, read from a reply to HEAD
    bool tooLarge = false;
};

// Returning fewer bytes than were given makes curl abort the transfer. The test comes before the
// append, so the body stays within kMaxReply, and a reply of exactly that size still passes.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    auto* reply = static_cast<Reply*>(user);
    if (reply->body.size() + size * count > kMaxReply) {
        reply->tooLarge = true;
        return 0;
    }
    reply->body.append(data, size * count);
    return size * count;
}

// curl calls this once per header line, the status line and the closing blank line included. Those
// without a colon are skipped, but the full size must still be returned, or curl would abort.
size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
    auto* reply = static_cast<Reply*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    const std::string name(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // Other headers of the backend are dropped. Its WWW-Authenticate, for one, must not reach the
    // client, which signs in to the gate and not to the backend.
    static const std::string_view kPassed[] = {"Location",
                                               "Docker-Content-Digest",
                                               "Docker-Upload-UUID",
                                               "Docker-Distribution-API-Version",
                                               "Range",
                                               "OCI-Subject"};
    if (http::EqualsIgnoreCase(name, "Content-Type")) {
        reply->contentType = value;
    } else if (http::EqualsIgnoreCase(name, "Content-Length")) {
        // Fifteen digits at most always fit the integer, so stoull cannot throw here. Anything
        // else leaves the length unset.
        if (!value.empty() && value.size() <= 15 &&
            value.find_first_not_of("0123456789") == std::string_view::npos) {
            reply->length = std::stoull(std::string(value));
        }
    } else {
        for (auto passed : kPassed) {
            if (http::EqualsIgnoreCase(name, passed)) {
                // Stored in the list's spelling, whatever case the backend used, so Handle can
                // compare with "Location" directly.
                reply->headers.push_back({std::string(passed), std::string(value)});
            }
        }
    }
    return size * count;
}

void InitOnce() {
    outbound::InitOnce();
}

// The gate's own credentials for the real registry, as a header line; none without them. The
// client's Authorization (its access token) never goes on.
curl_slist* SignIn(curl_slist* headers, const Backend& backend) {
    // Returns the head of the list, which is new when the list was empty, so callers must go on
    // with the result.
    if (backend.credentials.empty()) return headers;
    return curl_slist_append(headers,
                             ("Authorization: Basic " + ids::Base64(backend.credentials)).c_str());
}

// One request to the real registry. A HEAD stays a HEAD, so that a blob's size is learnt
// without fetching it; its Content-Length is passed on.
Reply Forward(const Backend& backend, const http::Request& request, const std::string& target) {
    InitOnce();
    Reply reply;
    CURL* h = curl_easy_init();
    // The status stays 0, which Handle reports as an unreachable registry.
    if (!h) return reply;
    const std::string url = backend.url + target;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Host: " + HostOf(backend.url)).c_str());
    // A header without a value removes curl's own. curl may otherwise send "Expect: 100-continue"
    // with larger bodies and wait for the go-ahead before sending them.
    headers = curl_slist_append(headers, "Expect:");
    headers = SignIn(headers, backend);
    bool typed = false;
    for (const auto& header : request.headers) {
        if (http::EqualsIgnoreCase(header.name, "Accept") ||
            http::EqualsIgnoreCase(header.name, "Content-Type")) {
            typed = typed || http::EqualsIgnoreCase(header.name, "Content-Type");
            headers = curl_slist_append(headers, (header.name + ": " + header.value).c_str());
        }
    }
    // Without this curl would label a body as a web form when the client gave no type.
    if (!typed) headers = curl_slist_append(headers, "Content-Type:");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // Redirects are not followed, as curl does so only on request; a 3xx reply goes back to the
    // client with its Location.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    // Keeps curl from using signals for its timeouts, which does not suit a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CollectHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply);
    if (request.method == "HEAD") {
        // Makes curl stop after the headers. With only the method's name changed it would wait for
        // the body that Content-Length announces and a HEAD never gets.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        // The size is given explicitly because a blob may hold zero bytes, at which curl would
        // otherwise take the text to end. curl does not copy the body, so the request must live
        // until the transfer is over.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        if (request.method != "POST") {
            // POSTFIELDS turns the request into a POST; this replaces only the method's name, so
            // PUT, PATCH and DELETE are sent the same way.
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    }
    // An error status from the registry, such as 404, still counts as a successful transfer and is
    // passed on. Only a failed or aborted transfer leaves 0.
    if (curl_easy_perform(h) == CURLE_OK) {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    } else {
        reply.status = 0;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return reply;
}

// "/v2/<repository>/..." gives <repository> (the function ID), or nothing for "/v2/".
std::string_view Repository(std::string_view path) {
    // The path must be at least as long as "/v2/"; Handle calls this only for longer ones.
    // "/v2/abc/manifests/latest" gives "abc".
    path.remove_prefix(4);
    return path.substr(0, path.find('/'));
}

// Leaves out "/", "?", "#" and "%", which have a meaning of their own in the URL that HoldsTag
// builds. The text must have 1 to 128 characters.
bool IsSimpleName(std::string_view text) {
    return !text.empty() && text.size() <= 128 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.' || c == '-';
    });
}

// A cross-repository mount copies a blob of the repository named by "from" into the caller's,
// so that one must be the caller's own as well. Otherwise "mount" and "from" are left out and the
// request starts a plain upload (202), which is what a registry answers when it cannot mount:
// the reply is the same whether or not another account holds the blob, and the client then
// uploads the blob itself, so a push still works. A 401 or 403 instead would tell apart the
// repositories that exist, and stop a push that only wanted to save an upload. The target
// forwarded: the request's own, or without those parameters.
std::string MountChecked(const store::State& state, const std::string& user,
                         const http::Request& request) {
    // Views into request.query, still escaped, so the parameters that stay are forwarded exactly
    // as the client wrote them.
    std::vector<std::string_view> kept;
    std::vector<std::string> sources;
    bool mounts = false;
    std::string_view query = request.query;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        // Names are compared unescaped, since the registry would read "fro%6D" as "from" too.
        const auto name = http::UnescapeQuery(pair.substr(0, pair.find('=')));
        if (name == "from") {
            const auto equals = pair.find('=');
            // A "from" without "=" counts as an empty source instead of being ignored, so it still
            // takes part in the check below.
            sources.push_back(equals == std::string_view::npos
                                  ? ""
                                  : http::UnescapeQuery(pair.substr(equals + 1)));
        } else if (name == "mount") {
            mounts = true;
        }
        kept.push_back(pair);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    if (!mounts && sources.empty()) return request.target;
    // Exactly one source is required: with two, the registry might use the one that was not meant
    // by the check. A "mount" without "from", or the reverse, is also reduced to a plain upload.
    if (mounts && sources.size() == 1 && OwnsFunction(state, user, sources.front())) {
        return request.target;
    }
    // Rebuilds the target without the two parameters: "mount=d&from=f&x=1" leaves "?x=1" after the
    // path, and if nothing remains there is no "?" at all.
    std::string target = request.path;
    char separator = '?';
    for (auto pair : kept) {
        const auto name = http::UnescapeQuery(pair.substr(0, pair.find('=')));
        if (name == "from" || name == "mount") continue;
        target += separator;
        target += pair;
        separator = '&';
    }
    return target;
}

// Only a POST to the collection itself starts an upload. The trailing slash is optional because
// IsPlainPath lets both forms through, and missing one would skip the mount check.
bool IsUploadStart(const http::Request& request, std::string_view repository) {
    const std::string uploads = "/v2/" + std::string(repository) + "/blobs/uploads";
    return request.method == "POST" && (request.path == uploads || request.path == uploads + "/");
}

}  // namespace

// Expects a path that is "/v2" or starts with "/v2/", as Handle has tested. Each round removes a
// slash and the segment after it: "/v2/a//b" passes "a", then meets an empty segment with text
// still to come and fails. "%" is not in the allowed set, so escaped characters are refused as
// well; ":" is, for digests.
bool IsPlainPath(std::string_view path) {
    path.remove_prefix(3);
    while (!path.empty()) {
        path.remove_prefix(1);  // the slash
        const std::string_view segment = path.substr(0, path.find('/'));
        path.remove_prefix(segment.size());
        if (segment.empty()) {
            if (path.empty()) return true;  // a trailing slash, as in ".../blobs/uploads/"
            return false;
        }
        if (segment == "." || segment == "..") return false;
        if (!std::all_of(segment.begin(), segment.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.' || c == '-' || c == ':';
            })) {
            return false;
        }
    }
    return true;
}

// Takes plain http with an explicit port of one to five digits and a host that is localhost, [::1]
// or begins with "127.". The last colon is the one before the port, which keeps the colons of
// [::1] in the name. A path or a trailing slash fails the digit test, so callers can append "/v2/"
// directly.
bool IsBackendValid(const std::string& url) {
    if (!url.starts_with("http://")) return false;
    const std::string host = HostOf(url);
    const size_t colon = host.rfind(':');
    if (colon == std::string::npos || colon + 1 == host.size()) return false;
    const std::string name = host.substr(0, colon);
    const std::string port = host.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5) return false;
    return name == "localhost" || name.starts_with("127.") || name == "[::1]";
}

std::optional<http::Response> Handle(store::Store& store, const Backend& backend,
                                     const http::Request& request) {
    if (request.path != "/v2" && !request.path.starts_with("/v2/")) return std::nullopt;
    if (backend.url.empty()) return RegistryError(404, "UNSUPPORTED", "no registry configured");
    // Must come before the repository is read. In "/v2/mine/../other/manifests/x" the ownership
    // check would see "mine" while the path leads to "other".
    if (!IsPlainPath(request.path)) {
        return RegistryError(400, "NAME_INVALID",
                             "the path must be plain names without dot segments");
    }

    const std::string_view repository =
        request.path.size() > 4 ? Repository(request.path) : std::string_view();
    std::string target = request.target;
    {
        // The lock ends with this block, before Forward, which may take up to a minute; the store
        // would otherwise stand still for that long.
        std::lock_guard lock(store.mutex);
        const auto user = Caller(store.state, request);
        if (!user) return Unauthorized(request, "a valid access token is required");
        if (!repository.empty() && !OwnsFunction(store.state, *user, repository)) {
            return RegistryError(403, "DENIED", "repository is not one of your functions");
        }
        if (IsUploadStart(request, repository)) target = MountChecked(store.state, *user, request);
    }
    // "/v2" and "/v2/" are how a client tests its sign-in. The gate answers them itself once the
    // token has been accepted, without asking the backend.
    if (repository.empty()) return replies::Json(200, nlohmann::json::object());

    Reply reply = Forward(backend, request, target);
    if (reply.tooLarge) {
        return RegistryError(502, "UNSUPPORTED",
                             "the gate passes on replies of 16 MiB at most; this one is larger");
    }
    if (reply.status == 0) return RegistryError(502, "UNAVAILABLE", "registry not reachable");
    http::Response response;
    response.status = static_cast<int>(reply.status);
    response.body = std::move(reply.body);
    response.contentType = std::move(reply.contentType);
    response.headers = std::move(reply.headers);
    // A reply to HEAD has no body to measure, so the blob's size has to travel on its own.
    if (request.method == "HEAD") response.headLength = reply.length;
    // The registry names itself in the addresses it gives (an upload's, say); the client gets
    // them as paths on the gate, to come back through it.
    const std::string origin = "http://" + HostOf(backend.url);
    for (auto& header : response.headers) {
        // The origin must be followed by "/" or nothing: an origin ending in port 5000 is also the
        // beginning of one with port 50001. Relative addresses and those of other hosts stay as
        // they are.
        if (header.name == "Location" && header.value.starts_with(origin) &&
            (header.value.size() == origin.size() || header.value[origin.size()] == '/')) {
            header.value.erase(0, origin.size());
            if (header.value.empty()) header.value = "/";
        }
    }
    return response;
}

// Asks without credentials. 401 or 403 means closed and any 2xx open; everything else, a redirect,
// a 404 or no answer within 3 seconds included, stays unknown.
Access AnonymousAccess(const std::string& url) {
    if (url.empty()) return Access::Unknown;
    InitOnce();
    CURL* h = curl_easy_init();
    if (!h) return Access::Unknown;
    const std::string target = url + "/v2/";
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 3L);
    long status = 0;
    if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    if (status == 401 || status == 403) return Access::Closed;
    return status >= 200 && status < 300 ? Access::Open : Access::Unknown;
}

// Uploads may use up to half of inFlight, so that one of them cannot take it all, but never less
// than usual. With usual 1 and inFlight 64 the limit is 32; with inFlight 1 it stays 1.
std::size_t MaxBodyBytes(const http::Request& request, std::size_t usual, std::size_t inFlight) {
    const bool upload =
        request.method == "PATCH" || request.method == "PUT" || request.method == "POST";
    if (!upload || !request.path.starts_with("/v2/")) return usual;
    return std::max(usual, inFlight / 2);
}

std::string EngineAuth(const Backend& backend) {
    if (backend.credentials.empty()) return {};
    // Split at the first colon, so a password may hold more of them: "u:a:b" gives "u" and "a:b".
    // Without a colon the whole text is the user name and the password is empty.
    const auto colon = backend.credentials.find(':');
    const nlohmann::json auth = {
        {"username", backend.credentials.substr(0, colon)},
        {"password",
         colon == std::string::npos ? std::string() : backend.credentials.substr(colon + 1)},
        {"serveraddress", HostOf(backend.url)}};
    // The engine reads it as URL-safe Base64.
    auto text = ids::Base64(auth.dump());
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

// True only for a plain 200. A missing tag, refused credentials and an unreachable registry all
// give false, so false does not prove that the tag is absent.
bool HoldsTag(const Backend& backend, const std::string& repository, const std::string& tag) {
    if (backend.url.empty() || !IsSimpleName(repository) || !IsSimpleName(tag)) return false;
    InitOnce();
    CURL* h = curl_easy_init();
    if (!h) return false;
    const std::string url = backend.url + "/v2/" + repository + "/manifests/" + tag;
    // curl copies the text into the list, so the temporary string may go at once; the list itself
    // must last until the transfer has ended.
    curl_slist* headers = curl_slist_append(nullptr, std::string(kManifestTypes).c_str());
    headers = SignIn(headers, backend);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
    long status = 0;
    if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return status == 200;
}

}  // namespace local::registry
