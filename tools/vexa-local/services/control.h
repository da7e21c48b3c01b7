#pragma once
// Hooks for tests, under a prefix no API path uses: scripted replies that override the next
// answers to one method and path, the log of every request received, and extra accounts.
//
// They are off unless asked for. The log holds every API key and token sent, and a script
// changes what clients are told, so when on they answer only a caller that proves it started
// the server (the per-run secret) from this machine (loopback Host), and never a web page (no
// Origin, a JSON content type that a page cannot send without asking first).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/message.h"
#include "store/state.h"

namespace local::control {

inline constexpr std::string_view kPrefix = "/_control/";
inline constexpr std::string_view kSecretHeader = "X-Control-Secret";

struct Script {
    std::uint64_t order = 0;  // the earliest queued script wins when two match
    int status = 200;
    std::string body;
    std::string contentType;
    bool drop = false;
    long remaining = 1;
};

struct Logged {
    std::string server;  // "api" or "agent"
    http::Request request;
};

struct Control {
    bool enabled = false;
    std::string secret;

    std::mutex mutex;
    // Keyed by method, a space and the path (with its query when the script names one).
    std::unordered_map<std::string, std::deque<Script>> scripts;
    std::size_t scriptCount = 0;
    std::size_t scriptBytes = 0;
    std::uint64_t nextOrder = 0;
    // Shared so that the log can be read out without holding the lock while it is written.
    std::deque<std::shared_ptr<const Logged>> log;
    std::size_t loggedBytes = 0;
};

bool IsControlPath(std::string_view path);
void Record(Control& control, std::string_view server, const http::Request& request);
// The scripted reply for this request, if one is queued; uses it up.
std::optional<http::Response> TakeScripted(Control& control, const http::Request& request);
// Answers a control request, or refuses it (see above).
http::Response Handle(Control& control, store::Store& store, const http::Request& request);

}  // namespace local::control
