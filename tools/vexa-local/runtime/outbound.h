#pragma once
// Requests this server sends itself: to the Docker engine (over its unix socket or tcp) and to
// the functions it runs (on their ports published on 127.0.0.1). One libcurl exchange each, with
// a time limit, a cap on the reply and a way to give up early when the server stops.
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace local::outbound {

struct Request {
    std::string method = "GET";
    std::string url;                   // http://HOST:PORT/... (plain HTTP only)
    std::string unixSocket;            // when set, the request goes through this socket
    std::vector<std::string> headers;  // "Name: value" lines
    std::string body;
    bool sendBody = false;  // a POST with an empty body still says Content-Length: 0
    long timeoutMs = 10000;
    std::size_t maxBody = 8u << 20;
    const std::atomic<bool>* abort = nullptr;  // true: the exchange ends at once
};

// Refused: nothing listens on the port, so nothing of the request was sent.
enum class Outcome { Answered, TimedOut, TooLarge, Aborted, Refused, Failed };

struct Reply {
    Outcome outcome = Outcome::Failed;
    long status = 0;
    std::string contentType;
    std::string body;
    std::string error;  // libcurl's reason when not answered
};

Reply Send(const Request& request);

// `text` percent-encoded for a URL: letters, digits, "-._~" and the characters of `alsoKept`
// stay as they are, every other byte becomes %XX.
std::string PercentEncode(std::string_view text, std::string_view alsoKept = {});

// Sets up libcurl once for the whole process (before threads race to do it).
void InitOnce();

}  // namespace local::outbound
