/*
 * Moves bytes between a connection and its callers, over plain TCP or GnuTLS, with poll doing the
 * waiting so that time limits can be kept. Reads funnel through ReceiveSome, which applies the
 * deadline and the stop rules; Fill adds its bytes to the reader's buffer, and Take and TakeLine
 * cut from the front of it, leaving the rest for the next call. Writes keep no state between calls
 * and track their place in the list of parts themselves.
 */
#include "http/socket_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

namespace local::http {
namespace {

// graceEnd holds steady-clock ticks, and its initial 0 reads as long past, so it has to be stored
// before requested is set.
Clock::time_point GraceEnd(const StopSignal& stop) {
    return Clock::time_point(Clock::duration(stop.graceEnd.load()));
}

}  // namespace

int MillisLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Folds both transports into one result: above 0 is a byte count, 0 means the connection is
// finished (end of stream or a hard error), -1 means nothing yet, try again.
long Reader::Receive(char* into, std::size_t size) {
    if (!channel_.tls) {
        ssize_t got = recv(channel_.fd, into, size, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return -1;
        return got < 0 ? 0 : got;
    }
    ssize_t got = gnutls_record_recv(channel_.tls, into, size);
    if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED) return -1;
    return got < 0 ? 0 : got;
}

ReadResult Reader::ReceiveSome(char* into, std::size_t size, std::size_t& got,
                               Clock::time_point deadline, Phase phase) {
    for (;;) {
        // Asked before poll, which could otherwise sleep until the deadline with decrypted bytes
        // already at hand. A -1 here falls through to the wait.
        if (channel_.tls && gnutls_record_check_pending(channel_.tls) > 0) {
            auto received = Receive(into, size);
            if (received == 0) return ReadResult::Closed;
            if (received > 0) {
                got = static_cast<std::size_t>(received);
                return ReadResult::Ok;
            }
        }
        bool stopping = stop_.requested;
        int waitMs = MillisLeft(deadline);
        if (stopping) {
            // An idle connection only takes what has already arrived; a request under way gets
            // the grace time.
            waitMs = phase == Phase::Idle ? 0 : std::min(waitMs, MillisLeft(GraceEnd(stop_)));
        }
        pollfd items[2] = {{channel_.fd, POLLIN, 0}, {stop_.wakeFd, POLLIN, 0}};
        // Once stopping, wakeFd is left out: it stays readable, so poll would return at once each
        // time and the loop would spin.
        int ready = poll(items, stopping ? 1 : 2, waitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return ReadResult::Closed;
        if (ready == 0)
            return stopping && phase == Phase::Idle ? ReadResult::Closed : ReadResult::Timeout;
        if (items[0].revents == 0) continue;  // woken to stop: look again with the new limits
        auto received = Receive(into, size);
        if (received < 0) continue;
        if (received == 0) return ReadResult::Closed;
        got = static_cast<std::size_t>(received);
        return ReadResult::Ok;
    }
}

ReadResult Reader::Fill(Clock::time_point deadline, Phase phase) {
    char chunk[16384];
    std::size_t got = 0;
    auto result = ReceiveSome(chunk, sizeof chunk, got, deadline, phase);
    if (result == ReadResult::Ok) buffer_.append(chunk, got);
    return result;
}

ReadResult Reader::Read(char* into, std::size_t size, std::size_t& got,
                        Clock::time_point deadline) {
    if (buffer_.empty()) return ReceiveSome(into, size, got, deadline, Phase::Busy);
    got = std::min(size, buffer_.size());
    buffer_.copy(into, got);
    buffer_.erase(0, got);
    return ReadResult::Ok;
}

// Appends to `out` only once all n bytes are buffered; on Closed or Timeout `out` is unchanged and
// what arrived stays in the buffer.
ReadResult Reader::Take(std::size_t n, std::string& out, Clock::time_point deadline) {
    while (buffer_.size() < n) {
        auto result = Fill(deadline, Phase::Busy);
        if (result != ReadResult::Ok) return result;
    }
    out.append(buffer_, 0, n);
    buffer_.erase(0, n);
    return ReadResult::Ok;
}

ReadResult Reader::TakeLine(std::string& line, std::size_t maxBytes, Clock::time_point deadline,
                            bool& tooLong) {
    tooLong = false;
    std::size_t scanned = 0;
    for (;;) {
        auto end = buffer_.find('\n', scanned);
        if (end != std::string::npos) {
            line.assign(buffer_, 0, end);
            buffer_.erase(0, end + 1);
            return ReadResult::Ok;
        }
        // The next search starts at the new bytes: after 5 bytes without a line end, it begins at
        // index 5.
        scanned = buffer_.size();
        if (buffer_.size() > maxBytes) {
            // Ok is returned here too, with `line` and the buffer untouched, so callers must check
            // tooLong before using the line.
            tooLong = true;
            return ReadResult::Ok;
        }
        auto result = Fill(deadline, Phase::Busy);
        if (result != ReadResult::Ok) return result;
    }
}

bool WriteAll(const Channel& channel, std::span<const std::string_view> parts, int timeoutMs,
              int stallMs, const StopSignal* stop) {
    if (stop && stop->requested) {
        // With 2000 ms of grace left, a 5000 ms limit becomes 2000; with 30 left it becomes 100,
        // so a last reply still gets a moment. Looked at once: a stop that comes during the write
        // does not shorten it.
        timeoutMs = std::min(timeoutMs, std::max(100, MillisLeft(GraceEnd(*stop))));
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto progressBy = [&] {
        return std::min(deadline, Clock::now() + std::chrono::milliseconds(stallMs));
    };
    auto stalledAt = progressBy();
    std::size_t index = 0;
    std::size_t offset = 0;  // into parts[index]
    for (;;) {
        // Steps over empty parts as well, so neither send call starts on one.
        while (index < parts.size() && offset == parts[index].size()) {
            ++index;
            offset = 0;
        }
        if (index == parts.size()) return true;
        ssize_t sent = 0;
        if (channel.tls) {
            // After GNUTLS_E_AGAIN the same data is offered again, as GnuTLS asks.
            auto part = parts[index].substr(offset);
            sent = gnutls_record_send(channel.tls, part.data(), part.size());
            if (sent == GNUTLS_E_INTERRUPTED) continue;
            if (sent < 0 && sent != GNUTLS_E_AGAIN) return false;
        } else {
            // The parts go out together, as one would.
            constexpr std::size_t kMostParts = 8;
            iovec vectors[kMostParts];
            std::size_t count = 0;
            for (auto i = index; i < parts.size() && count < kMostParts; ++i) {
                auto part = parts[i].substr(i == index ? offset : 0);
                vectors[count++] = {const_cast<char*>(part.data()), part.size()};
            }
            msghdr message{};
            message.msg_iov = vectors;
            message.msg_iovlen = count;
            // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that could end
            // the process; MSG_DONTWAIT leaves the waiting to the poll below, where the stall
            // limit applies.
            sent = sendmsg(channel.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        }
        if (sent > 0) {
            auto left = static_cast<std::size_t>(sent);
            // A send may end inside a later part: with parts of 100 and 50 bytes, 120 sent leaves
            // index 1 and offset 20.
            while (left > 0) {
                auto step = std::min(left, parts[index].size() - offset);
                offset += step;
                left -= step;
                if (offset == parts[index].size()) {
                    ++index;
                    offset = 0;
                }
            }
            stalledAt = progressBy();
            continue;
        }
        pollfd item{channel.fd, POLLOUT, 0};
        int ready = poll(&item, 1, MillisLeft(stalledAt));
        if (ready <= 0 && !(ready < 0 && errno == EINTR)) return false;
    }
}

bool WriteAll(const Channel& channel, std::string_view data, int timeoutMs,
              const StopSignal* stop) {
    // The stall limit equals the whole limit, so it never cuts a write short by itself.
    return WriteAll(channel, std::span<const std::string_view>(&data, 1), timeoutMs, timeoutMs,
                    stop);
}

}  // namespace local::http
