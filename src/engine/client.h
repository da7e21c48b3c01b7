// A client of the Docker Engine API for one operation: opened on the endpoint of the docker
// command's current context, with the API version agreed with the engine, closed at the end of
// the operation.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine_address.h"
#include "net/exchange.h"

namespace engine {

// The highest API version this client speaks; a newer engine is addressed at this version.
inline constexpr std::string_view kClientApiVersion = "1.43";

// Query parameters, in order; values are percent-encoded when the request is made.
using Query = std::vector<std::pair<std::string, std::string>>;

struct Reply {
    long status = 0;
    std::string body;  // empty when the body was cut off or larger than a reply may be
};

// What a streamed request ended with.
struct StreamEnd {
    long status = 0;         // 0 when no reply arrived
    bool complete = false;   // the whole body arrived and the sink never stopped it
    std::string error_body;  // the body of a reply that was not a success, for its message
};

// An engine that gave no usable answer: where it was asked, and why nothing came of it.
struct Unasked {
    std::string address;
    std::string reason;
    long status = 0;  // the engine's answer when it gave one, such as 404
};

class Client {
  public:
    // Opens a client on `address` ("unix:///path" or "tcp://host:port", with its TLS files). An
    // endpoint that cannot become a client ends the process with status 1 and one line saying
    // why. An engine that does not answer still gives a client, whose requests then fail.
    explicit Client(const EngineAddress& address);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The agreed API version, such as "1.41".
    const std::string& Version() const { return version_; }

    // One request with an optional JSON body; nothing when no reply arrives.
    std::optional<Reply> Call(std::string_view method, std::string_view path,
                              const Query& query = {},
                              const std::optional<nlohmann::json>& body = std::nullopt);

    // A request whose successful reply is handed to `sink` piece by piece as it arrives and
    // never held. The sink returns false to stop reading.
    // `on_success` runs once, as soon as the head of a successful reply has arrived.
    using Sink = std::function<bool(std::string_view piece)>;
    StreamEnd Stream(std::string_view method, std::string_view path, const Query& query,
                     const std::optional<nlohmann::json>& body, const Sink& sink,
                     const std::function<void()>& on_success = {});

    // `value` made safe to place in one path segment.
    std::string Segment(std::string_view value) const;

    // Why the last request that failed got no usable answer; replaced by `reason` when the
    // caller found the answer itself unusable.
    Unasked Failure() const { return {address_, reason_, failed_status_}; }
    void Unusable(std::string reason) {
        reason_ = std::move(reason);
        failed_status_ = 0;
    }

  private:
    std::string Url(std::string_view path, const Query& query) const;
    net::Request Prepare(std::string_view method, std::string url, const std::string* body) const;
    void Negotiate();
    // Keeps why a request ended without a successful whole reply.
    void NoteFailure(long status, const std::string& error, std::string_view body);

    std::unique_ptr<net::Session> session_;  // reused by the operation's requests
    std::string socket_path_;
    std::string base_url_;
    std::string version_;
    std::string address_;  // as the user named it, for the lines that say it failed
    std::optional<net::ClientTls> tls_;
    std::string reason_;
    long failed_status_ = 0;
};

// Opens a client on the engine that FindEngine finds.
Client Open();

// The engine's error message in a reply body ({"message": ...}), or the body itself trimmed
// when it is not such an object.
std::string ErrorMessage(std::string_view body);

// Reads a reply body as JSON; a discarded value when it is not JSON.
nlohmann::json ParseJson(std::string_view body);

}  // namespace engine
