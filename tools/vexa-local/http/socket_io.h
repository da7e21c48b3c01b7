#pragma once
// Reads and writes on one connection's socket, each bounded by a deadline, and aware of the
// server stopping: an idle connection gives up at once, one in the middle of a request carries
// on until the grace time ends.
#include <gnutls/gnutls.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace local::http {

using Clock = std::chrono::steady_clock;

struct StopSignal {
    int wakeFd = -1;  // readable once stopping
    std::atomic<bool> requested{false};
    std::atomic<Clock::rep> graceEnd{0};
};

// What a connection's bytes go through: the socket, or a TLS session on it.
struct Channel {
    int fd = -1;
    gnutls_session_t tls = nullptr;
};

enum class ReadResult { Ok, Closed, Timeout };
enum class Phase { Idle, Busy };  // between requests, or within one

int MillisLeft(Clock::time_point deadline);

// Buffered reads from one socket.
class Reader {
  public:
    Reader(Channel channel, const StopSignal& stop) : channel_(channel), stop_(stop) {}

    const Channel& Connection() const { return channel_; }

    std::string& Buffer() { return buffer_; }
    // Appends what arrives next.
    ReadResult Fill(Clock::time_point deadline, Phase phase);
    // Up to `size` bytes into `into`: buffered ones first, else received straight into it; Ok
    // sets `got` above zero.
    ReadResult Read(char* into, std::size_t size, std::size_t& got, Clock::time_point deadline);
    // Takes n bytes off the front, reading more as needed.
    ReadResult Take(std::size_t n, std::string& out, Clock::time_point deadline);
    // Takes one line without its "\n" (a "\r" before it stays); sets `tooLong` past `maxBytes`.
    ReadResult TakeLine(std::string& line, std::size_t maxBytes, Clock::time_point deadline,
                        bool& tooLong);

  private:
    // Bytes received: decrypted ones may wait in the session, where poll cannot see them.
    long Receive(char* into, std::size_t size);
    // Waits for bytes and receives some into `into`.
    ReadResult ReceiveSome(char* into, std::size_t size, std::size_t& got,
                           Clock::time_point deadline, Phase phase);

    Channel channel_;
    const StopSignal& stop_;
    std::string buffer_;
};

// Writes everything within `timeoutMs` (less once stopping); false when it cannot, or when the
// peer takes nothing for `stallMs`.
bool WriteAll(const Channel& channel, std::span<const std::string_view> parts, int timeoutMs,
              int stallMs, const StopSignal* stop = nullptr);
bool WriteAll(const Channel& channel, std::string_view data, int timeoutMs,
              const StopSignal* stop = nullptr);

}  // namespace local::http
