/*
 * Accepts TCP connections on one thread and serves each admitted one on a thread of its own, which
 * reads a request, runs the handler and sends the reply until the connection ends. A connection's
 * thread marks itself finished but leaves its descriptor open; whoever joins the thread closes it,
 * so the number cannot be reused while the thread still needs it. mutex_ guards the list of
 * connections, and the atomic stage settles who wins when a place is reclaimed just as a request
 * comes in. Stopping goes through stop_, whose eventfd wakes the accept loop.
 */
#include "http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "http/connection_table.h"
#include "http/replies.h"

namespace local::http {
namespace {

// The host must be a numeric address, since AI_NUMERICHOST rules out name lookups. The first
// address that both binds and listens is taken; when none does, the exception carries the last
// failure. The caller owns the descriptor returned.
int OpenListening(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    auto where = host + ":" + std::to_string(port);
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) throw std::runtime_error("cannot listen on " + where + ": " + gai_strerror(rc));

    std::string failure = "no address";
    int listening = -1;
    for (auto* address = found; address; address = address->ai_next) {
        int fd =
            socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            failure = std::strerror(errno);
            continue;
        }
        // Lets a restarted server bind again while old connections on the port are still in
        // TIME_WAIT.
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, address->ai_addr, address->ai_addrlen) == 0 && listen(fd, 128) == 0) {
            listening = fd;
            break;
        }
        // Read before close, which may overwrite errno.
        failure = std::strerror(errno);
        close(fd);
    }
    freeaddrinfo(found);
    if (listening < 0) throw std::runtime_error("cannot listen on " + where + ": " + failure);
    return listening;
}

// Asks the socket itself, because with port 0 the system picks the number.
int BoundPort(int fd) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

// The port is left out, so that connections from one host count together against maxPerAddress.
std::string AddressOf(const sockaddr_storage& peer) {
    char text[INET6_ADDRSTRLEN] = "";
    if (peer.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
    } else if (peer.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, text,
                  sizeof text);
    }
    return text;
}

// Answers 503 on a connection the server will not serve. The reply is tiny and the socket new,
// so it fits the send buffer at once; nobody waits on a slow peer here.
void Refuse(int fd) {
    WriteAll(Channel{fd},
             Serialize(replies::Error(503, "TOO_MANY_CONNECTIONS"), Persistence::Close,
                       ReplyPart::Whole),
             100);
    close(fd);
}

// The descriptor number from which Admit refuses. A soft limit of 1024 gives 1008, keeping 16
// back; a limit below 32 is used whole, as taking 16 off would leave too few.
int DescriptorCeiling() {
    constexpr rlim_t kKept = 16;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT_MAX;
    if (limit.rlim_cur < 2 * kKept) return static_cast<int>(limit.rlim_cur);
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur - kKept, INT_MAX));
}

// A descriptor held in reserve for ShedWhenOutOfDescriptors; -1 when none can be had, and
// AcceptLoop then tries again on its next round.
int OpenSpare() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// The reply announces Close because a request that failed to read may leave part of itself in the
// stream, so the start of the next one is unknown.
void Fail(const Channel& channel, int status, const StopSignal& stop) {
    WriteAll(channel,
             Serialize(replies::Error(status, CodeForStatus(status)), Persistence::Close,
                       ReplyPart::Whole),
             5000, &stop);
}

}  // namespace

// The socket listens before Start, so early clients wait in the queue. bodyBudget_ is built from
// limits_, not from the moved-from parameter, so limits_ must be declared before it in the class.
Server::Server(const std::string& host, int port, Handler handler, Limits limits,
               std::shared_ptr<const tls::Credentials> tls)
    : handler_(std::move(handler)),
      limits_(std::move(limits)),
      bodyBudget_(limits_.maxBodyBytesInFlight),
      tls_(std::move(tls)) {
    listenFd_ = OpenListening(host, port);
    port_ = BoundPort(listenFd_);
    stop_.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_.wakeFd < 0) {
        // The destructor does not run when a constructor throws, so the socket is closed by hand.
        close(listenFd_);
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    }
    spareFd_ = OpenSpare();
    descriptorCeiling_ = DescriptorCeiling();
}

Server::~Server() {
    // Comes first because the threads it joins still use these descriptors.
    Stop();
    if (listenFd_ >= 0) close(listenFd_);
    if (stop_.wakeFd >= 0) close(stop_.wakeFd);
    if (spareFd_ >= 0) close(spareFd_);
}

// To be called once: assigning to a std::thread that is still running ends the process.
void Server::Start() {
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

// Asks for the stop without waiting for it; a later call keeps the first deadline. The deadline is
// stored before the flag, so that a thread seeing the flag finds it set.
void Server::BeginStop() {
    if (stop_.requested) return;
    auto graceEnd = Clock::now() + std::chrono::milliseconds(limits_.stopGraceMs);
    stop_.graceEnd = graceEnd.time_since_epoch().count();
    stop_.requested = true;
    std::uint64_t one = 1;
    // AcceptLoop polls this eventfd without reading it, so it stays readable and later polls
    // return at once too.
    [[maybe_unused]] auto ignored = write(stop_.wakeFd, &one, sizeof one);
}

// The accept thread is joined first, so no connection can be added while the list is emptied. The
// joins happen under mutex_, so a connection's thread must not take that lock, and a handler must
// not call this.
void Server::Stop() {
    BeginStop();
    if (acceptThread_.joinable()) acceptThread_.join();
    // New clients are refused from here on, while those under way finish.
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) {
        if (connection->thread.joinable()) connection->thread.join();
        close(connection->fd);
    }
    connections_.clear();
}

void Server::ReapFinished() {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
        // Set as the thread's last act, so the join hardly waits.
        if ((*it)->finished) {
            (*it)->thread.join();
            close((*it)->fd);
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::AcceptLoop() {
    while (!stop_.requested) {
        pollfd items[2] = {{listenFd_, POLLIN, 0}, {stop_.wakeFd, POLLIN, 0}};
        // The time-out has finished connections reaped within about a second even when no client
        // comes.
        int ready = poll(items, 2, 1000);
        ReapFinished();
        if (spareFd_ < 0) spareFd_ = OpenSpare();
        if (ready <= 0 || stop_.requested || !(items[0].revents & POLLIN)) continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd >= 0) {
            Admit(fd, AddressOf(peer));
        } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Other failures, such as a client that left before it was accepted, are passed over
            // and the loop polls again.
            ShedWhenOutOfDescriptors();
        }
    }
}

void Server::ShedWhenOutOfDescriptors() {
    // The waiting client stays in the queue and the listening socket stays readable: without a
    // descriptor to take it, the loop would spin. Give up the spare one to answer it 503.
    if (spareFd_ >= 0) {
        close(spareFd_);
        spareFd_ = -1;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) Refuse(fd);
        // Refuse has just closed its descriptor, so one is free again unless another thread took
        // it first.
        spareFd_ = OpenSpare();
    }
    if (spareFd_ < 0) {
        // Still none: wait for connections to end rather than spin.
        pollfd wake{stop_.wakeFd, POLLIN, 0};
        // The listening socket is left out: it is still readable and would end the wait at once.
        poll(&wake, 1, 100);
    }
}

// When every place is taken, a connection waiting on its client gives up its place (see
// connection_table). Under the lock.
bool Server::MakeRoomFor(const std::string& address) {
    // The two lists are filled in step, so an index into places names the same connection in live.
    // Evicted connections are skipped: they have given up their place though their threads may
    // still be ending, so connections_ can briefly exceed maxConnections.
    std::vector<connection_table::Place> places;
    std::vector<Connection*> live;
    for (const auto& c : connections_) {
        auto stage = c->stage.load();
        if (stage == Stage::Evicted) continue;
        places.push_back({c->address, stage == Stage::Waiting});
        live.push_back(c.get());
    }
    if (live.size() < limits_.maxConnections) return true;
    // Chosen as waiting, it may have started on a request since: then it keeps its place.
    auto chosen = connection_table::ChooseEvicted(places, address);
    auto waiting = Stage::Waiting;
    if (!chosen || !live[*chosen]->stage.compare_exchange_strong(waiting, Stage::Evicted)) {
        return false;
    }
    // Shut down, not closed: this wakes the thread blocked on the socket, while the descriptor
    // stays reserved until that thread is joined.
    shutdown(live[*chosen]->fd, SHUT_RDWR);
    return true;
}

// Takes over fd, which ends up in connections_ or is closed by Refuse. MakeRoomFor is tested last
// because it may evict a connection, which would be wasted on a newcomer that another limit turns
// away.
void Server::Admit(int fd, std::string address) {
    std::lock_guard lock(mutex_);
    auto fromAddress = std::count_if(connections_.begin(), connections_.end(), [&](const auto& c) {
        return c->address == address && c->stage != Stage::Evicted;
    });
    // Descriptors are handed out lowest first, so a high one means few are left.
    if (fd >= descriptorCeiling_ ||
        static_cast<std::size_t>(fromAddress) >= limits_.maxPerAddress || !MakeRoomFor(address)) {
        return Refuse(fd);
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->address = std::move(address);
    // Stays valid as the list changes, since the Connection lives on the heap and is destroyed
    // only after its thread is joined.
    auto* raw = connection.get();
    connections_.push_back(std::move(connection));
    try {
        raw->thread = std::thread([this, raw] {
            Serve(*raw);
            // Ends the connection for the client now; the close waits for the next reaping.
            shutdown(raw->fd, SHUT_RDWR);
            raw->finished = true;
        });
    } catch (const std::system_error&) {
        // No thread was started, so the entry goes at once; with the lock still held, the last one
        // is this one.
        connections_.pop_back();
        Refuse(fd);
    }
}

void Server::Serve(Connection& connection) {
    Channel channel{connection.fd};
    std::optional<tls::Session> session;
    if (tls_) {
        session.emplace(*tls_, connection.fd);
        // Runs on the connection's own thread, so a slow handshake does not hold up other clients.
        if (!session->Handshake(Clock::now() + std::chrono::milliseconds(limits_.headTimeoutMs))) {
            return;
        }
        channel.tls = session->Get();
    }
    ServeRequests(connection, channel);
    if (session) session->Close();
}

void Server::ServeRequests(Connection& connection, const Channel& channel) {
    // Outlives the single request, because its buffer may already hold the start of the next one.
    Reader reader(channel, stop_);
    while (AwaitRequest(reader, limits_)) {
        Request request;
        BudgetShare share(bodyBudget_);
        int status = ReadRequest(reader, limits_, share, request);
        if (status == kCloseQuietly) return;
        if (status != 0) return Fail(channel, status, stop_);

        auto waiting = Stage::Waiting;
        // Fails when MakeRoomFor has evicted this connection: its socket is already shut down, so
        // the handler is not run for a reply that could not be sent. Until here the stage is still
        // Waiting, so a client slow to send its request can lose its place too.
        if (!connection.stage.compare_exchange_strong(waiting, Stage::Handling)) return;
        Response response;
        try {
            response = handler_(request);
        } catch (const std::exception& error) {
            std::cerr << "vexa-local: internal error on " << request.method << " " << request.path
                      << ": " << error.what() << std::endl;
            response = replies::Error(500, "INTERNAL_ERROR");
        }
        if (response.drop) return;
        if (!HasSafeHeaders(response)) response = replies::Error(500, "INTERNAL_ERROR");
        // The request's body is done with: its memory and its share go before the reply's.
        std::string().swap(request.body);
        share.GiveBackAll();

        // Once stopping, this reply is the connection's last, and says so.
        const auto persistence = WantsKeepAlive(request) && !stop_.requested
                                     ? Persistence::KeepAlive
                                     : Persistence::Close;
        const auto part = request.method == "HEAD" ? ReplyPart::HeadOnly : ReplyPart::Whole;
        if (!TakeReplyShare(response, part, share)) {
            response = replies::Error(503, "SERVER_BUSY", "too many large replies are being sent");
        }
        if (!SendReply(channel, response, persistence, part) || persistence == Persistence::Close) {
            return;
        }
        // A plain store is enough: eviction succeeds only from Waiting, so MakeRoomFor cannot have
        // changed the stage since the exchange above.
        connection.stage = Stage::Waiting;
    }
}

bool Server::TakeReplyShare(const Response& response, ReplyPart part, BudgetShare& share) const {
    // Replies up to the size of a head are left out, as heads are: the connections bound them.
    auto size = CarriesBody(response, part) ? response.body.size() : 0;
    // With the default limits a 64 KiB body passes without a share, a 1 MiB one takes 1 MiB, and a
    // 300 MiB one asks for the whole 256 MiB.
    if (size <= limits_.maxHeadBytes) return true;
    // One larger than the whole budget takes all of it, so that it can still go, alone.
    return share.Take(std::min(size, share.Budget().Limit()));
}

bool Server::SendReply(const Channel& channel, const Response& response, Persistence persistence,
                       ReplyPart part) {
    auto head = SerializeHead(response, persistence, part);
    std::string_view body;
    if (CarriesBody(response, part)) body = response.body;
    // A small body joins its head; a large one is sent from where it is, never copied.
    if (body.size() <= limits_.maxHeadBytes) {
        head += body;
        // Emptied so that the bytes just joined to the head are not sent twice.
        body = {};
    }
    // Made only now, since appending to head may move its text and leave an earlier view dangling.
    std::string_view parts[] = {head, body};
    return WriteAll(channel, parts, limits_.requestTimeoutMs, limits_.stallTimeoutMs, &stop_);
}

}  // namespace local::http
