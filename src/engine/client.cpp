#include "engine/client.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "console/exit.h"
#include "engine/endpoint.h"
#include "engine/run_command.h"
#include "net/curl_library.h"

namespace engine {
namespace {

// No JSON reply of the engine that this program reads comes near this; an engine that sends
// more is not trusted with the memory.
constexpr size_t kMaxReplyBody = 32 * 1024 * 1024;
constexpr size_t kMaxErrorBody = 64 * 1024;
// The version the engine is addressed at when it does not say which it speaks.
constexpr std::string_view kFallbackApiVersion = "1.24";

CURL* Handle(void* handle) {
    return static_cast<CURL*>(handle);
}

// "MAJOR.MINOR" as two numbers; nothing for any other text, which then never reaches a URL.
std::optional<std::pair<int, int>> ReadVersion(std::string_view text) {
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size() || dot > 4 ||
        text.size() - dot - 1 > 4) {
        return std::nullopt;
    }
    int major = 0, minor = 0;
    const char* end = text.data() + text.size();
    auto first = std::from_chars(text.data(), text.data() + dot, major);
    auto second = std::from_chars(text.data() + dot + 1, end, minor);
    if (first.ptr != text.data() + dot || second.ptr != end || first.ec != std::errc() ||
        second.ec != std::errc()) {
        return std::nullopt;
    }
    return std::make_pair(major, minor);
}

std::string Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

struct Collector {
    std::string body;
    size_t limit = kMaxReplyBody;
    bool overflow = false;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Collector*>(user);
    const size_t bytes = size * count;
    if (sink->body.size() + bytes > sink->limit) {
        sink->overflow = true;
        return 0;  // stops the transfer
    }
    sink->body.append(data, bytes);
    return bytes;
}

struct StreamState {
    CURL* handle;
    const Client::Sink* sink;
    const std::function<void()>* on_success;
    long status = 0;
    Collector error;
    bool stopped = false;
    bool announced = false;

    bool Success() const { return status >= 200 && status <= 299; }
    void Announce() {
        if (announced || !Success()) return;
        announced = true;
        if (*on_success) (*on_success)();
    }
};

size_t WatchHead(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<StreamState*>(user);
    const std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        net::curl::Get().easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &status);
        // An interim 1xx head is followed by the real one.
        if (status >= 200) {
            state->status = status;
            state->Announce();
        }
    }
    return size * count;
}

size_t Forward(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<StreamState*>(user);
    const size_t bytes = size * count;
    if (state->status == 0) {
        net::curl::Get().easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &state->status);
    }
    if (!state->Success()) {
        state->error.limit = kMaxErrorBody;
        return Collect(data, size, count, &state->error);
    }
    state->Announce();
    if (!(*state->sink)(std::string_view(data, bytes))) {
        state->stopped = true;
        return 0;
    }
    return bytes;
}

size_t ReadVersionHeader(char* data, size_t size, size_t count, void* user) {
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    constexpr std::string_view kName = "api-version:";
    if (line.size() > kName.size()) {
        std::string name(line.substr(0, kName.size()));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (name == kName) *static_cast<std::string*>(user) = Trim(line.substr(kName.size()));
    }
    return bytes;
}

}  // namespace

Client::Client(std::string_view host) {
    std::string reason;
    const std::optional<Endpoint> endpoint = ParseEndpoint(host, reason);
    if (!endpoint) console::PrintExitError("🐋 Unable to reach the Docker engine → " + reason);
    socket_path_ = endpoint->socket_path;
    base_url_ = endpoint->base_url;
    handle_ = net::curl::Get().easy_init();
    if (handle_ == nullptr) console::PrintExitError("🤖 Unable to set up the network library");
    Negotiate();
}

Client::~Client() {
    if (handle_ != nullptr) net::curl::Get().easy_cleanup(Handle(handle_));
}

void Client::Negotiate() {
    net::curl::Library& lib = net::curl::Get();
    CURL* h = Handle(handle_);
    std::string offered;
    Collector ignored;
    ignored.limit = kMaxErrorBody;
    lib.easy_reset(h);
    if (!socket_path_.empty()) lib.easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, socket_path_.c_str());
    const std::string url = base_url_ + "/_ping";
    lib.easy_setopt(h, CURLOPT_URL, url.c_str());
    lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
    lib.easy_setopt(h, CURLOPT_TIMEOUT, 30L);
    lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, &ReadVersionHeader);
    lib.easy_setopt(h, CURLOPT_HEADERDATA, &offered);
    lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
    lib.easy_setopt(h, CURLOPT_WRITEDATA, &ignored);
    lib.easy_perform(h);

    // Like the docker command: an engine that names no version is addressed at the oldest one
    // still in use, and one newer than this client at the client's own.
    const auto ours = ReadVersion(kClientApiVersion);
    const auto theirs = ReadVersion(offered);
    if (!theirs) {
        version_ = kFallbackApiVersion;
    } else if (*theirs < *ours) {
        version_ = std::to_string(theirs->first) + "." + std::to_string(theirs->second);
    } else {
        version_ = kClientApiVersion;
    }
}

std::string Client::Segment(std::string_view value) const {
    net::curl::Library& lib = net::curl::Get();
    char* escaped = lib.easy_escape(Handle(handle_), value.data(), static_cast<int>(value.size()));
    if (escaped == nullptr) console::PrintExitError("🤖 Unable to set up the network library");
    std::string out(escaped);
    lib.free(escaped);
    return out;
}

std::string Client::Url(std::string_view path, const Query& query) const {
    std::string url = base_url_ + "/v" + version_ + std::string(path);
    char separator = '?';
    for (const auto& [name, value] : query) {
        url += separator;
        url += name;
        url += '=';
        url += Segment(value);
        separator = '&';
    }
    return url;
}

namespace {

// Sets what every request of a client shares; returns the body text kept alive by the caller.
void Prepare(CURL* h, const std::string& socket_path, const std::string& url,
             std::string_view method, const std::string* body, net::curl::HeaderList& headers) {
    net::curl::Library& lib = net::curl::Get();
    lib.easy_reset(h);
    if (!socket_path.empty()) lib.easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, socket_path.c_str());
    lib.easy_setopt(h, CURLOPT_URL, url.c_str());
    lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
    lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    headers.Add("Expect:");
    if (body != nullptr) {
        headers.Add("Content-Type: application/json");
        lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        lib.easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    } else if (method == "POST") {
        lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        lib.easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
    if (method == "GET") {
        lib.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method != "POST") {
        const std::string verb(method);
        lib.easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.c_str());
    }
    lib.easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
}

}  // namespace

std::optional<Reply> Client::Call(std::string_view method, std::string_view path,
                                  const Query& query, const std::optional<nlohmann::json>& body) {
    net::curl::Library& lib = net::curl::Get();
    CURL* h = Handle(handle_);
    const std::string url = Url(path, query);
    const std::string text = body ? body->dump() : std::string();
    net::curl::HeaderList headers{lib};
    Prepare(h, socket_path_, url, method, body ? &text : nullptr, headers);
    Collector sink;
    lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
    lib.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    const CURLcode result = lib.easy_perform(h);
    long status = 0;
    lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status == 0) return std::nullopt;
    if (result != CURLE_OK || sink.overflow) sink.body.clear();
    return Reply{status, std::move(sink.body)};
}

StreamEnd Client::Stream(std::string_view method, std::string_view path, const Query& query,
                         const std::optional<nlohmann::json>& body, const Sink& sink,
                         const std::function<void()>& on_success) {
    net::curl::Library& lib = net::curl::Get();
    CURL* h = Handle(handle_);
    const std::string url = Url(path, query);
    const std::string text = body ? body->dump() : std::string();
    net::curl::HeaderList headers{lib};
    Prepare(h, socket_path_, url, method, body ? &text : nullptr, headers);
    StreamState state{h, &sink, &on_success};
    lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, &WatchHead);
    lib.easy_setopt(h, CURLOPT_HEADERDATA, &state);
    lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, &Forward);
    lib.easy_setopt(h, CURLOPT_WRITEDATA, &state);
    const CURLcode result = lib.easy_perform(h);
    StreamEnd end;
    lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &end.status);
    const bool success = end.status >= 200 && end.status <= 299;
    end.complete = success && result == CURLE_OK && !state.stopped;
    if (!success) end.error_body = std::move(state.error.body);
    return end;
}

Client Open() {
    // The docker command's current context does not change while one command runs: asking it
    // once saves a process start per engine operation.
    static const std::string host = getHost();
    return Client(host);
}

nlohmann::json ParseJson(std::string_view body) {
    return nlohmann::json::parse(body, nullptr, false);
}

std::string ErrorMessage(std::string_view body) {
    std::string text = Trim(body);
    const nlohmann::json value = ParseJson(body);
    if (value.is_object()) {
        const auto message = value.find("message");
        if (message != value.end() && message->is_string()) {
            text = Trim(message->get<std::string>());
        }
    }
    // The message is shown on the terminal: control bytes from the engine must not steer it.
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = ' ';
    }
    return text;
}

}  // namespace engine
