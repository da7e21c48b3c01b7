#pragma once
// Reading one request off a connection: its head within the head time-out, then its body by
// Content-Length or chunks within the request time-out.
#include <cstddef>
#include <functional>
#include <string_view>

#include "http/body_budget.h"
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
    int stallTimeoutMs = 5000;     // a body or a reply with no byte moving for this long ends
    int stopGraceMs = 5000;        // for the requests under way when the server stops
    std::size_t maxConnections = 256;
    std::size_t maxPerAddress = 64;  // so that one client cannot hold every connection
    std::size_t maxBodyBytesInFlight = 256 * 1024 * 1024;  // of all connections together
};

// Waits for the first byte of the next request (blank lines before it are skipped, as HTTP/1.1
// asks); false when the connection is to be closed instead.
bool AwaitRequest(Reader& reader, const Limits& limits);

inline constexpr int kCloseQuietly = -1;
// Reads the request whose first byte is buffered. Its body takes `share` of the budget as its
// bytes arrive, so a head alone holds none of it. Answers 0, kCloseQuietly, or the status of the
// error to reply with before closing (503 when the budget is used up by others, 413 for a body
// that never fits).
int ReadRequest(Reader& reader, const Limits& limits, BudgetShare& share, Request& request);

std::string_view CodeForStatus(int status);

}  // namespace local::http
