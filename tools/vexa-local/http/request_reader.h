#pragma once
// Reading one request off a connection: its head within the head time-out, then its body by
// Content-Length or chunks within the request time-out.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string_view>

#include "http/message.h"
#include "http/socket_io.h"

namespace local::http {

struct Limits {
    std::size_t maxHeadBytes = 64 * 1024;
    std::size_t maxHeaderLines = 100;
    std::size_t maxBodyBytes = 8 * 1024 * 1024;
    // When set, the body limit of a request by its head, in place of maxBodyBytes.
    std::function<std::size_t(const Request&)> maxBodyBytesOf;
    int idleTimeoutMs = 5000;      // before a request's first byte
    int headTimeoutMs = 10000;     // from the first byte of a request to the end of its head
    int requestTimeoutMs = 30000;  // from the first byte of a request to its last
    int stopGraceMs = 5000;        // for the requests under way when the server stops
    std::size_t maxConnections = 256;
    std::size_t maxPerAddress = 64;  // so that one client cannot hold every connection
    std::size_t maxBodyBytesInFlight = 256 * 1024 * 1024;  // of all connections together
};

// Bytes of the request bodies every connection of a server is receiving or handling, so that
// many clients sending large bodies at once cannot take all the memory there is.
class BodyBudget {
  public:
    explicit BodyBudget(std::size_t limit) : limit_(limit) {}
    std::size_t Limit() const { return limit_; }
    bool Reserve(std::size_t bytes);
    void Release(std::size_t bytes) { used_ -= bytes; }

  private:
    std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

// Waits for the first byte of the next request (blank lines before it are skipped, as HTTP/1.1
// asks); false when the connection is to be closed instead.
bool AwaitRequest(Reader& reader, const Limits& limits);

inline constexpr int kCloseQuietly = -1;
// Reads the request whose first byte is buffered, its body within the budget; `reserved` grows
// by what it took of it. Answers 0, kCloseQuietly, or the status of the error to reply with
// before closing (503 when the budget is used up by others, 413 for a body that never fits).
int ReadRequest(Reader& reader, const Limits& limits, BodyBudget& budget, std::size_t& reserved,
                Request& request);

std::string_view CodeForStatus(int status);

}  // namespace local::http
