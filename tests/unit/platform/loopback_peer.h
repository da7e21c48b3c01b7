// A one-reply HTTP peer on loopback for tests of single API operations: it records what it
// received and answers with a fixed status and body, or closes the connection unanswered.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform_test {

struct Received {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

enum class Answer { Reply, Drop };

class LoopbackPeer {
  public:
    LoopbackPeer(int status, std::string body, Answer answer = Answer::Reply)
        : status_(status), reply_body_(std::move(body)), answer_(answer) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 4);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackPeer() {
        Stop();
        close(listener_);
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // What arrived; call once the operation under test has returned or ended.
    const std::vector<Received>& Requests() {
        Stop();
        return received_;
    }

  private:
    void Stop() {
        if (!thread_.joinable()) return;
        shutdown(listener_, SHUT_RDWR);  // ends a pending accept when nothing was sent
        thread_.join();
    }

    void Serve() {
        const int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        std::string data;
        char buffer[4096];
        size_t head_end;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = read(connection, buffer, sizeof buffer);
            if (n <= 0) break;
            data.append(buffer, static_cast<size_t>(n));
        }
        Received request = ParseHead(data.substr(0, head_end));
        size_t length = 0;
        for (const auto& [name, value] : request.headers) {
            if (name == "Content-Length") length = std::stoul(value);
        }
        request.body = data.substr(head_end + 4);
        while (request.body.size() < length) {
            const ssize_t n = read(connection, buffer, sizeof buffer);
            if (n <= 0) break;
            request.body.append(buffer, static_cast<size_t>(n));
        }
        received_.push_back(std::move(request));
        if (answer_ == Answer::Reply) {
            const std::string reply = "HTTP/1.1 " + std::to_string(status_) +
                                      " Status\r\nConnection: close\r\nContent-Length: " +
                                      std::to_string(reply_body_.size()) + "\r\n\r\n" + reply_body_;
            (void)!write(connection, reply.data(), reply.size());
        }
        close(connection);
    }

    static Received ParseHead(const std::string& head) {
        Received request;
        size_t start = 0;
        bool first = true;
        while (start < head.size()) {
            size_t end = head.find("\r\n", start);
            if (end == std::string::npos) end = head.size();
            const std::string line = head.substr(start, end - start);
            if (first) {
                const size_t space = line.find(' ');
                request.method = line.substr(0, space);
                request.target = line.substr(space + 1, line.rfind(' ') - space - 1);
                first = false;
            } else if (const size_t colon = line.find(": "); colon != std::string::npos) {
                request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
            }
            start = end + 2;
        }
        return request;
    }

    int status_;
    std::string reply_body_;
    Answer answer_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<Received> received_;
};

}  // namespace platform_test
