#pragma once
// Hooks for tests, under a prefix no API path uses: scripted replies that override the next
// answers to one method and path, the log of every request received, and extra accounts.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_message.h"
#include "store.h"

namespace local::control {

inline constexpr std::string_view kPrefix = "/_control/";

struct Script {
    std::string method;
    std::string path;  // with a "?" it must equal the whole target, else the path alone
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
    std::mutex mutex;
    std::vector<Script> scripts;
    std::deque<Logged> log;
    std::size_t loggedBytes = 0;
};

bool IsControlPath(std::string_view path);
void Record(Control& control, std::string_view server, const http::Request& request);
// The scripted reply for this request, if one is queued; uses it up.
std::optional<http::Response> TakeScripted(Control& control, const http::Request& request);
http::Response Handle(Control& control, store::Store& store, const http::Request& request);

}  // namespace local::control
