/*
 * Accepts TCP connections on one thread and serves each on a thread of its own, turning bytes into
 * a Request, calling the handler and writing its Response. In Serve a request passes through
 * FindHeadEnd, ParseHead, BodyFraming and then the body read, and a protocol error on the way is
 * answered and ends the connection. The accept thread and Stop share connections_ under mutex_,
 * while stopping_ and wakeFd_ tell the loops to end. A connection thread shuts its socket down but
 * never closes it; that is left to whoever joins the thread.
 */
#include "http_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "replies.h"

namespace local::http {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t NowNs() {
    // Wall-clock time, for stamping requests; deadlines use the steady clock, which does not jump
    // when the system time is set.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int MillisLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped at 0 because poll takes a negative timeout as "wait for ever". Less than a
    // millisecond left also counts as 0.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

enum class ReadResult { Ok, Closed, Timeout };

// Buffered reads from one socket, each bounded by a deadline.
class Reader {
  public:
    explicit Reader(int fd) : fd_(fd) {}

    std::string& Buffer() { return buffer_; }

    ReadResult Fill(Clock::time_point deadline) {
        pollfd item{fd_, POLLIN, 0};
        for (;;) {
            // The time left is worked out anew on each turn, so interruptions do not extend the
            // deadline.
            int ready = poll(&item, 1, MillisLeft(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return ReadResult::Closed;
            if (ready == 0) return ReadResult::Timeout;
            char chunk[16384];
            ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // An orderly end (0) and a socket error are both reported as Closed, since no reply is
            // of use in either case.
            if (got <= 0) return ReadResult::Closed;
            buffer_.append(chunk, static_cast<size_t>(got));
            return ReadResult::Ok;
        }
    }

    // Takes n bytes off the front, reading more as needed.
    ReadResult Take(size_t n, std::string& out, Clock::time_point deadline) {
        while (buffer_.size() < n) {
            auto result = Fill(deadline);
            if (result != ReadResult::Ok) return result;
        }
        out.append(buffer_, 0, n);
        // Bytes past n stay in the buffer: they are the next chunk, or the next request from a
        // client that sends several at once.
        buffer_.erase(0, n);
        return ReadResult::Ok;
    }

    // Takes one line (without its "\r\n" or "\n"); fails past `maxBytes`.
    ReadResult TakeLine(std::string& line, size_t maxBytes, Clock::time_point deadline,
                        bool& tooLong) {
        tooLong = false;
        for (;;) {
            auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                line.assign(buffer_, 0, end);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                buffer_.erase(0, end + 1);
                return ReadResult::Ok;
            }
            if (buffer_.size() > maxBytes) {
                tooLong = true;
                // The result is Ok although `line` was not set, so callers must test `tooLong` as
                // well.
                return ReadResult::Ok;
            }
            auto result = Fill(deadline);
            if (result != ReadResult::Ok) return result;
        }
    }

  private:
    int fd_;
    std::string buffer_;
};

bool WriteAll(int fd, std::string_view data, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!data.empty()) {
        // MSG_DONTWAIT keeps a full send buffer from blocking past the deadline, and MSG_NOSIGNAL
        // turns a vanished client into an error instead of a SIGPIPE that would end the process.
        ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data.remove_prefix(static_cast<size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        pollfd item{fd, POLLOUT, 0};
        int ready = poll(&item, 1, MillisLeft(deadline));
        if (ready <= 0 && !(ready < 0 && errno == EINTR)) return false;
    }
    return true;
}

// Where the head ends: the index just past its empty line, and the length of the head before it.
bool FindHeadEnd(const std::string& buffer, size_t& headLength, size_t& consumed) {
    // Looks at what follows each '\n', so both "\n\n" and "\n\r\n" end the head. For "GET /
    // HTTP/1.1\r\nA: b\r\n\r\n" the match is at index 21: headLength is 21 and consumed 24, and
    // the head keeps the '\r' of its last line.
    for (size_t i = buffer.find('\n'); i != std::string::npos; i = buffer.find('\n', i + 1)) {
        if (i + 1 < buffer.size() && buffer[i + 1] == '\n') {
            headLength = i;
            consumed = i + 2;
            return true;
        }
        if (i + 2 < buffer.size() && buffer[i + 1] == '\r' && buffer[i + 2] == '\n') {
            headLength = i;
            consumed = i + 3;
            return true;
        }
    }
    return false;
}

// How the body is delimited. A nonzero errorStatus means the request must be refused and the other
// fields not used to read a body.
struct Framing {
    enum class Kind { None, Length, Chunked } kind = Kind::None;
    size_t length = 0;
    int errorStatus = 0;
    std::string_view errorCode;
};

Framing BodyFraming(const Request& request, size_t maxBody) {
    Framing framing;
    bool hasLength = false;
    bool hasEncoding = false;
    for (const auto& header : request.headers) {
        if (EqualsIgnoreCase(header.name, "Transfer-Encoding")) {
            // Only a lone "chunked" is understood; anything else cannot be framed safely.
            if (hasEncoding || !EqualsIgnoreCase(header.value, "chunked")) {
                return {Framing::Kind::None, 0, 501, "UNSUPPORTED_TRANSFER_ENCODING"};
            }
            hasEncoding = true;
        } else if (EqualsIgnoreCase(header.name, "Content-Length")) {
            const auto& text = header.value;
            // At most 18 digits, so the value fits in 64 bits and stoull cannot throw. Signs,
            // spaces and lists such as "5, 5" are refused too.
            if (text.empty() || text.size() > 18 ||
                text.find_first_not_of("0123456789") != std::string::npos) {
                return {Framing::Kind::None, 0, 400, "BAD_REQUEST"};
            }
            size_t length = std::stoull(text);
            // A repeated Content-Length is accepted if the numbers agree: "5" and "05" pass, "5"
            // and "6" do not.
            if (hasLength && length != framing.length) {
                return {Framing::Kind::None, 0, 400, "BAD_REQUEST"};
            }
            hasLength = true;
            framing.length = length;
        }
    }
    // With both headers there would be two answers to where the body ends, and the rest of the
    // stream could be read as a different request.
    if (hasEncoding && hasLength) return {Framing::Kind::None, 0, 400, "BAD_REQUEST"};
    if (hasEncoding) framing.kind = Framing::Kind::Chunked;
    if (hasLength) {
        if (framing.length > maxBody) return {Framing::Kind::None, 0, 413, "BODY_TOO_LARGE"};
        framing.kind = Framing::Kind::Length;
    }
    return framing;
}

// Reads a chunked body; answers 0 on success, else the status to reply with.
int ReadChunked(Reader& reader, std::string& body, const Limits& limits,
                Clock::time_point deadline) {
    std::string line;
    bool tooLong = false;
    for (;;) {
        // A client that closes early is reported as 408 as well, since the return value has no
        // separate case for it.
        if (reader.TakeLine(line, 1024, deadline, tooLong) != ReadResult::Ok) return 408;
        if (tooLong) return 400;
        // Drops a chunk extension: "1a;x=y" becomes "1a", a chunk of 26 bytes.
        auto sizeText = line.substr(0, line.find(';'));
        while (!sizeText.empty() && (sizeText.back() == ' ' || sizeText.back() == '\t')) {
            sizeText.pop_back();
        }
        // 15 hex digits are 60 bits, which leaves room to add the body's size below without
        // overflow in a 64-bit size_t.
        if (sizeText.empty() || sizeText.size() > 15 ||
            sizeText.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return 400;
        }
        size_t size = std::stoull(sizeText, nullptr, 16);
        if (size == 0) break;
        // Checked before the chunk is read, so an oversized one is refused on its announced size.
        // With a limit of 100 and 90 bytes held, "10" (16 bytes) gives 106 and is refused.
        if (body.size() + size > limits.maxBodyBytes) return 413;
        if (reader.Take(size, body, deadline) != ReadResult::Ok) return 408;
        std::string crlf;
        if (reader.Take(2, crlf, deadline) != ReadResult::Ok) return 408;
        // Anything else here means the chunk size did not match its data, so the next size line
        // could not be trusted to be one.
        if (crlf != "\r\n") return 400;
    }
    // Trailer fields are read and discarded.
    size_t trailerBytes = 0;
    for (;;) {
        if (reader.TakeLine(line, limits.maxHeadBytes, deadline, tooLong) != ReadResult::Ok) {
            return 408;
        }
        // TakeLine bounds a single line; this sum bounds many short ones.
        trailerBytes += line.size();
        if (tooLong || trailerBytes > limits.maxHeadBytes) return 431;
        if (line.empty()) return 0;
    }
}

std::string_view CodeForStatus(int status) {
    switch (status) {
        case 408:
            return "REQUEST_TIMEOUT";
        case 413:
            return "BODY_TOO_LARGE";
        case 417:
            return "EXPECTATION_FAILED";
        case 431:
            return "HEADERS_TOO_LARGE";
        case 501:
            return "NOT_IMPLEMENTED";
        case 505:
            return "HTTP_VERSION_NOT_SUPPORTED";
        default:
            // Covers 400 and any status without a case of its own.
            return "BAD_REQUEST";
    }
}

}  // namespace

Server::Server(const std::string& host, int port, Handler handler, Limits limits)
    : handler_(std::move(handler)), limits_(limits) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST means `host` must be a literal address; no name lookup takes place.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    auto where = host + ":" + std::to_string(port);
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) throw std::runtime_error("cannot listen on " + where + ": " + gai_strerror(rc));

    // Holds the reason the latest candidate address failed, for the message if none of them works.
    std::string failure = "no address";
    for (auto* address = found; address; address = address->ai_next) {
        int fd =
            socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            failure = std::strerror(errno);
            continue;
        }
        int one = 1;
        // Lets a restarted server bind its port while old connections on it are still in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, address->ai_addr, address->ai_addrlen) == 0 && listen(fd, 128) == 0) {
            listenFd_ = fd;
            break;
        }
        failure = std::strerror(errno);
        close(fd);
    }
    freeaddrinfo(found);
    if (listenFd_ < 0) throw std::runtime_error("cannot listen on " + where + ": " + failure);

    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // Asks the socket for its port, because with port 0 the system chooses one.
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        close(listenFd_);
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    }
}

Server::~Server() {
    // Threads poll and use these descriptors, so they must have ended before the descriptors are
    // closed.
    Stop();
    if (listenFd_ >= 0) close(listenFd_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

void Server::Start() {
    // The thread keeps a pointer to this object, which must live until Stop has joined it.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void Server::Stop() {
    // Later calls, such as the destructor's after an explicit Stop, do nothing.
    if (stopping_.exchange(true)) return;
    std::uint64_t one = 1;
    // Wakes AcceptLoop at once; should the write fail, its one-second poll timeout still lets it
    // see stopping_.
    [[maybe_unused]] auto ignored = write(wakeFd_, &one, sizeof one);
    // Joined before the lock is taken, because AcceptLoop takes the same mutex. Afterwards no
    // connection can be added.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::lock_guard lock(mutex_);
    // Only this side closes connection sockets, so every fd here is still ours to shut down.
    for (auto& connection : connections_) shutdown(connection->fd, SHUT_RDWR);
    // All sockets are shut down before the first join, so waiting threads wake together and are
    // not ended one after another.
    for (auto& connection : connections_) {
        if (connection->thread.joinable()) connection->thread.join();
        close(connection->fd);
    }
    connections_.clear();
}

void Server::ReapFinished() {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
        if ((*it)->finished) {
            (*it)->thread.join();
            // Closed after the join, so the descriptor number cannot be reused while the thread
            // might still touch it.
            close((*it)->fd);
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::AcceptLoop() {
    while (!stopping_) {
        pollfd items[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // The timeout lets finished connections be reaped even when no new client arrives.
        int ready = poll(items, 2, 1000);
        ReapFinished();
        if (ready <= 0 || stopping_) continue;
        if (!(items[0].revents & POLLIN)) continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;

        std::lock_guard lock(mutex_);
        // The refusal is written on the accept thread, which admits nobody else meanwhile, hence
        // the short limit of one second.
        if (connections_.size() >= limits_.maxConnections) {
            auto reply = replies::Error(503, "TOO_MANY_CONNECTIONS");
            WriteAll(fd, Serialize(reply, false, false), 1000);
            close(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        // The pointer stays valid for the thread: the list owns the object through a unique_ptr
        // and drops it only after joining.
        auto* raw = connection.get();
        connections_.push_back(std::move(connection));
        raw->thread = std::thread([this, raw] {
            Serve(*raw);
            // Shutting down shows the client the end at once, while the descriptor waits to be
            // reaped. `finished` is set last, so joining after it is seen takes next to no time.
            shutdown(raw->fd, SHUT_RDWR);
            raw->finished = true;
        });
    }
}

void Server::Serve(Connection& connection) {
    const int fd = connection.fd;
    Reader reader(fd);
    // Replies with keep-alive off; each caller returns right after, because the position in the
    // stream is no longer certain.
    auto fail = [&](int status) {
        WriteAll(fd, Serialize(replies::Error(status, CodeForStatus(status)), false, false), 5000);
    };

    while (!stopping_) {
        // Blank lines before a request line are tolerated, as HTTP/1.1 asks.
        auto& buffer = reader.Buffer();
        // Set once per request, so a client sending nothing but blank lines cannot prolong its
        // idle time. Bytes left over from the previous request are used before any read.
        auto idleDeadline = Clock::now() + std::chrono::milliseconds(limits_.idleTimeoutMs);
        for (;;) {
            auto skip = buffer.find_first_not_of("\r\n");
            buffer.erase(0, skip == std::string::npos ? buffer.size() : skip);
            if (!buffer.empty()) break;
            if (reader.Fill(idleDeadline) != ReadResult::Ok) return;
        }

        // One deadline covers head and body together, so trickling bytes does not buy more time.
        auto deadline = Clock::now() + std::chrono::milliseconds(limits_.requestTimeoutMs);
        size_t headLength = 0;
        size_t consumed = 0;
        while (!FindHeadEnd(buffer, headLength, consumed)) {
            // Stops the buffer from growing while the end of the head is missing; the check after
            // the loop catches a long head whose end arrived in the same read.
            if (buffer.size() > limits_.maxHeadBytes) return fail(431);
            auto result = reader.Fill(deadline);
            if (result == ReadResult::Timeout) return fail(408);
            if (result != ReadResult::Ok) return;
        }
        if (headLength > limits_.maxHeadBytes) return fail(431);

        Request request;
        std::string head = buffer.substr(0, headLength);
        buffer.erase(0, consumed);
        if (auto status = ParseHead(head, request)) return fail(*status);
        if (request.headers.size() > limits_.maxHeaderLines) return fail(431);

        auto framing = BodyFraming(request, limits_.maxBodyBytes);
        if (framing.errorStatus != 0) return fail(framing.errorStatus);

        if (const auto* expect = request.Find("Expect")) {
            // Comes after the framing checks, so a body that is too large is refused before the
            // client is told to send it.
            if (!EqualsIgnoreCase(*expect, "100-continue")) return fail(417);
            bool bodyComing = framing.kind == Framing::Kind::Chunked ||
                              (framing.kind == Framing::Kind::Length && framing.length > 0);
            // If part of the body is already here, the client is not waiting for the interim
            // reply.
            if (request.version == "HTTP/1.1" && bodyComing && buffer.empty()) {
                if (!WriteAll(fd, "HTTP/1.1 100 Continue\r\n\r\n", 5000)) return;
            }
        }

        if (framing.kind == Framing::Kind::Length) {
            auto result = reader.Take(framing.length, request.body, deadline);
            if (result == ReadResult::Timeout) return fail(408);
            if (result != ReadResult::Ok) return;
        } else if (framing.kind == Framing::Kind::Chunked) {
            if (int status = ReadChunked(reader, request.body, limits_, deadline)) {
                return fail(status);
            }
        }
        request.timeNs = NowNs();

        Response response;
        // An exception escaping a thread would end the whole process. The body has been read in
        // full by now, so the connection can go on after the 500.
        try {
            response = handler_(request);
        } catch (const std::exception& error) {
            std::cerr << "vexa-local: internal error on " << request.method << " " << request.path
                      << ": " << error.what() << std::endl;
            response = replies::Error(500, "INTERNAL_ERROR");
        }
        if (response.drop) return;

        // stopping_ is read again after the handler, so a stop that began meanwhile makes this the
        // last reply.
        bool keepAlive = WantsKeepAlive(request) && !stopping_;
        if (!WriteAll(fd, Serialize(response, keepAlive, request.method == "HEAD"), 30000)) return;
        if (!keepAlive) return;
    }
}

}  // namespace local::http
