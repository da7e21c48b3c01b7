#pragma once
// Reading one request off a connection: its head within the head time-out, then its body by
// Content-Length or chunks within the request time-out.
#include <cstddef>
#include <string_view>

#include "http_message.h"
#include "socket_io.h"

namespace local::http {

struct Limits {
    std::size_t maxHeadBytes = 64 * 1024;
    std::size_t maxHeaderLines = 100;
    std::size_t maxBodyBytes = 8 * 1024 * 1024;
    int idleTimeoutMs = 5000;      // before a request's first byte
    int headTimeoutMs = 10000;     // from the first byte of a request to the end of its head
    int requestTimeoutMs = 30000;  // from the first byte of a request to its last
    int stopGraceMs = 5000;        // for the requests under way when the server stops
    std::size_t maxConnections = 256;
    std::size_t maxPerAddress = 64;  // so that one client cannot hold every connection
};

// Waits for the first byte of the next request (blank lines before it are skipped, as HTTP/1.1
// asks); false when the connection is to be closed instead.
bool AwaitRequest(Reader& reader, const Limits& limits);

inline constexpr int kCloseQuietly = -1;
// Reads the request whose first byte is buffered. Answers 0, kCloseQuietly, or the status of the
// error to reply with before closing.
int ReadRequest(Reader& reader, int fd, const Limits& limits, Request& request);

std::string_view CodeForStatus(int status);

}  // namespace local::http
