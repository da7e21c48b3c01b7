#include "engine/client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

#include "console/exit.h"
#include "console/visible.h"
#include "engine/endpoint.h"
#include "net/exchange.h"
#include "util/percent.h"
#include "util/trim.h"

namespace engine {
namespace {

// No JSON reply of the engine that this program reads comes near this; an engine that sends
// more is not trusted with the memory.
constexpr size_t kMaxReplyBody = 32 * 1024 * 1024;
constexpr size_t kMaxErrorBody = 64 * 1024;
constexpr std::chrono::milliseconds kConnectLimit{10'000};
constexpr std::chrono::milliseconds kPingLimit{30'000};
// The version the engine is addressed at when it does not say which it speaks.
constexpr std::string_view kFallbackApiVersion = "1.24";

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

// Followed logs, an attached stream and a wait say nothing for as long as the container runs.
net::Idle IdleOf(std::string_view path) {
    for (const std::string_view open : {"/logs", "/attach", "/wait"}) {
        if (path.ends_with(open)) return net::Idle::AllowedAfterHead;
    }
    return net::Idle::Limited;
}

// Why a unix socket takes no connection, in the system's words ("No such file or directory",
// "Connection refused"): libcurl's own text names a TCP host and port that are not there.
std::string SocketReason(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) return "the socket path is too long";
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    int result = 0;
    do {
        result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    const int error = errno;
    close(fd);
    if (result == 0) return "";
    return std::string(std::strerror(error)) + " (" + path + ")";
}

}  // namespace

Client::Client(const EngineAddress& address) : address_(address.host), tls_(address.tls) {
    std::string reason;
    const std::optional<Endpoint> endpoint = ParseEndpoint(address.host, reason, address.tls);
    if (!endpoint) {
        console::PrintExitError("🐋 Unable to reach the Docker engine → " +
                                console::Visible(reason));
    }
    socket_path_ = endpoint->socket_path;
    base_url_ = endpoint->base_url;
    tls_ = endpoint->tls;
    session_ = std::make_unique<net::Session>();
    Negotiate();
}

void Client::NoteFailure(long status, const std::string& error, std::string_view body) {
    failed_status_ = status;
    if (status == 0) {
        std::string why = socket_path_.empty() ? std::string() : SocketReason(socket_path_);
        if (why.empty()) why = error.empty() ? "no reply arrived" : error;
        reason_ = why;
        return;
    }
    if (status < 200 || status > 299) {
        const std::string message = ErrorMessage(body);
        reason_ = "it answered " + std::to_string(status) + (message.empty() ? "" : ": " + message);
        return;
    }
    reason_ = "its reply did not arrive whole";
}

Client::~Client() = default;

net::Request Client::Prepare(std::string_view method, std::string url,
                             const std::string* body) const {
    net::Request request;
    request.method = method;
    request.url = std::move(url);
    request.unix_socket = socket_path_;
    request.schemes = tls_ ? net::Schemes::SecureHttp : net::Schemes::PlainHttp;
    if (tls_) request.tls = &*tls_;
    request.max_body = kMaxReplyBody;
    if (body != nullptr) {
        request.headers.emplace_back("Content-Type: application/json");
        request.body = *body;
    } else if (method == "POST") {
        request.body = std::string_view();  // an empty body, not none
    }
    return request;
}

void Client::Negotiate() {
    net::Request request = Prepare("GET", base_url_ + "/_ping", nullptr);
    request.max_body = kMaxErrorBody;
    request.limits = {kConnectLimit, kPingLimit};
    request.read_header = "api-version";
    const net::Reply reply = net::Exchange(*session_, request);
    if (reply.status < 200 || reply.status > 299)
        NoteFailure(reply.status, reply.error, reply.body);
    const std::string offered = reply.header;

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
    return util::PercentEncode(value, util::IsUnreserved);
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

std::optional<Reply> Client::Call(std::string_view method, std::string_view path,
                                  const Query& query, const std::optional<nlohmann::json>& body) {
    const std::string text = body ? body->dump() : std::string();
    net::Request request = Prepare(method, Url(path, query), body ? &text : nullptr);
    request.idle = IdleOf(path);
    net::Reply reply = net::Exchange(*session_, request);
    const bool success = reply.status >= 200 && reply.status <= 299;
    if (!success || reply.state != net::BodyState::Whole) {
        NoteFailure(reply.status, reply.error, reply.body);
    }
    if (reply.status == 0) return std::nullopt;
    return Reply{reply.status, std::move(reply.body)};
}

StreamEnd Client::Stream(std::string_view method, std::string_view path, const Query& query,
                         const std::optional<nlohmann::json>& body, const Sink& sink,
                         const std::function<void()>& on_success) {
    const std::string text = body ? body->dump() : std::string();
    net::Stream stream{sink, on_success, kMaxErrorBody};
    net::Request request = Prepare(method, Url(path, query), body ? &text : nullptr);
    request.idle = IdleOf(path);
    net::Reply reply = net::Exchange(*session_, request, &stream);
    StreamEnd end;
    end.status = reply.status;
    const bool success = end.status >= 200 && end.status <= 299;
    end.complete = success && reply.state == net::BodyState::Whole && !reply.stopped;
    if (!end.complete && !reply.stopped) NoteFailure(reply.status, reply.error, reply.body);
    if (!success) end.error_body = std::move(reply.body);
    return end;
}

Client Open() {
    // The docker command's current context does not change while one command runs: asking it
    // once saves a process start per engine operation.
    static const EngineAddress address = FindEngine();
    return Client(address);
}

nlohmann::json ParseJson(std::string_view body) {
    return nlohmann::json::parse(body, nullptr, false);
}

std::string ErrorMessage(std::string_view body) {
    std::string text(util::Trim(body));
    const nlohmann::json value = ParseJson(body);
    if (value.is_object()) {
        const auto message = value.find("message");
        if (message != value.end() && message->is_string()) {
            text = std::string(util::Trim(message->get_ref<const std::string&>()));
        }
    }
    // The message is shown on the terminal: control bytes from the engine must not steer it.
    return console::Visible(text);
}

}  // namespace engine
