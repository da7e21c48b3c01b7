#pragma once
// A small HTTP/1.1 server on POSIX sockets: one thread per connection, keep-alive, Content-Length
// and chunked bodies, "Expect: 100-continue", HTTPS through GnuTLS. Written by hand so that header
// lines reach the handler in the order they were sent, a reply can be replaced by closing the
// connection, and every protocol error is a JSON reply. The libraries tried against the raw-socket
// table of tests/e2e/test_vexa_local_http.py (45 rows when they were measured; 57 now), with the
// same limits:
//   libmicrohttpd 0.9.75 (strict mode): 29 rows changed (HTML error bodies, 431 and 413 lost or
//     unanswered, two different Content-Lengths accepted, a head trickled a byte at a time held
//     for as long as the client likes);
//   Boost.Beast 1.74: holds the table only with about 300 lines of rules of its own on top, and
//     then serves about a third of the requests per second;
//   cpp-httplib 0.11: holds 3 of 46 rows.
// So it stays hand-written.
#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http/message.h"
#include "http/request_reader.h"
#include "http/socket_io.h"
#include "http/tls.h"

namespace local::http {

using Handler = std::function<Response(Request&)>;

class Server {
  public:
    // Binds and listens at once so that a port in use is reported before anything is printed.
    // Throws std::runtime_error with a message fit for the user.
    // With `tls`, every connection is HTTPS.
    Server(const std::string& host, int port, Handler handler, Limits limits = {},
           std::shared_ptr<const tls::Credentials> tls = nullptr);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int Port() const { return port_; }
    void Start();
    // Stops accepting and closes idle connections; requests under way go on to their reply
    // (with "Connection: close") within the grace time.
    void BeginStop();
    // BeginStop, then waits for every connection.
    void Stop();

  private:
    // A connection waits on its client (for a request, or the rest of one) or is handled; only
    // a waiting one may be closed to make room for another client.
    enum class Stage { Waiting, Handling, Evicted };
    struct Connection {
        int fd = -1;
        std::string address;
        std::thread thread;
        std::atomic<bool> finished{false};
        std::atomic<Stage> stage{Stage::Waiting};
    };

    void AcceptLoop();
    void Admit(int fd, std::string address);
    bool MakeRoomFor(const std::string& address);
    void ShedWhenOutOfDescriptors();
    void Serve(Connection& connection);
    void ServeRequests(Connection& connection, const Channel& channel);
    // Whether a reply's body fits the budget, which `share` then holds it by.
    bool TakeReplyShare(const Response& response, ReplyPart part, BudgetShare& share) const;
    bool SendReply(const Channel& channel, const Response& response, Persistence persistence,
                   ReplyPart part);
    void ReapFinished();

    int listenFd_ = -1;
    int spareFd_ = -1;  // given up to answer one client with 503 when descriptors run out
    // Connections get descriptors below this only: the rest are kept for the data file and the
    // server's own needs, so that many clients cannot make a write fail.
    int descriptorCeiling_ = 0;
    int port_ = 0;
    Handler handler_;
    Limits limits_;
    BodyBudget bodyBudget_;
    std::shared_ptr<const tls::Credentials> tls_;
    std::thread acceptThread_;
    std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
    StopSignal stop_;
};

}  // namespace local::http
