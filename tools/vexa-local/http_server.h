#pragma once
// A small HTTP/1.1 server on POSIX sockets: one thread per connection, keep-alive, Content-Length
// and chunked bodies, "Expect: 100-continue". Written by hand rather than with cpp-httplib so that
// header lines reach the handler in the order they were sent, and so that a reply can be replaced
// by closing the connection.
#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http_message.h"

namespace local::http {

using Handler = std::function<Response(Request&)>;

struct Limits {
    std::size_t maxHeadBytes = 64 * 1024;
    std::size_t maxHeaderLines = 100;
    std::size_t maxBodyBytes = 8 * 1024 * 1024;
    int idleTimeoutMs = 15000;     // between requests on a kept-alive connection
    int requestTimeoutMs = 30000;  // from the first byte of a request to its last
    std::size_t maxConnections = 256;
};

class Server {
  public:
    // Binds and listens at once so that a port in use is reported before anything is printed.
    // Throws std::runtime_error with a message fit for the user.
    Server(const std::string& host, int port, Handler handler, Limits limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int Port() const { return port_; }
    void Start();
    // Stops accepting, cuts open connections and waits for every connection thread.
    void Stop();

  private:
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    void AcceptLoop();
    void Serve(Connection& connection);
    void ReapFinished();

    int listenFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    Handler handler_;
    Limits limits_;
    std::thread acceptThread_;
    std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::atomic<bool> stopping_{false};
};

}  // namespace local::http
