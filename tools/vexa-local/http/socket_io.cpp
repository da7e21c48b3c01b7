/*
 * Moves a connection's bytes in and out, plain or through TLS, waiting in poll against an absolute
 * deadline. Fill is the one place that adds to the Reader's buffer; Take and TakeLine call it
 * until the buffer holds enough, then cut from the front, so surplus bytes stay for the next call.
 * The shared StopSignal is looked at again on each turn of Fill, but just once, at the start, by
 * WriteAll.
 */
#include "http/socket_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace local::http {
namespace {

Clock::time_point GraceEnd(const StopSignal& stop) {
    return Clock::time_point(Clock::duration(stop.graceEnd.load()));
}

}  // namespace

int MillisLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped at 0 because poll takes a negative timeout as "wait for ever".
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

long Reader::Receive(char* into, std::size_t size) {
    if (!channel_.tls) {
        ssize_t got = recv(channel_.fd, into, size, 0);
        // -1 means "nothing yet, wait again"; 0 stands for both an orderly close and a failed
        // socket, which callers treat alike.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return -1;
        return got < 0 ? 0 : got;
    }
    ssize_t got = gnutls_record_recv(channel_.tls, into, size);
    if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED) return -1;
    return got < 0 ? 0 : got;
}

ReadResult Reader::Fill(Clock::time_point deadline, Phase phase) {
    char chunk[16384];
    for (;;) {
        // Without this check, poll could wait out the deadline for bytes that GnuTLS has already
        // taken off the socket.
        if (channel_.tls && gnutls_record_check_pending(channel_.tls) > 0) {
            auto got = Receive(chunk, sizeof chunk);
            if (got == 0) return ReadResult::Closed;
            if (got > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(got));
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
        // Once stopping, wakeFd is left out: it stays readable, so poll would return at once and
        // the loop would spin.
        int ready = poll(items, stopping ? 1 : 2, waitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return ReadResult::Closed;
        if (ready == 0)
            return stopping && phase == Phase::Idle ? ReadResult::Closed : ReadResult::Timeout;
        if (items[0].revents == 0) continue;  // woken to stop: look again with the new limits
        auto got = Receive(chunk, sizeof chunk);
        // With TLS, a readable socket may hold just part of a record; the absolute deadline keeps
        // such retries from adding time.
        if (got < 0) continue;
        if (got == 0) return ReadResult::Closed;
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return ReadResult::Ok;
    }
}

ReadResult Reader::Take(std::size_t n, std::string& out, Clock::time_point deadline) {
    while (buffer_.size() < n) {
        auto result = Fill(deadline, Phase::Busy);
        if (result != ReadResult::Ok) return result;
    }
    // Appends to `out`, so chunks can be gathered in one string; on failure nothing is taken from
    // the buffer.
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
            if (!line.empty() && line.back() == '\r') line.pop_back();
            buffer_.erase(0, end + 1);
            return ReadResult::Ok;
        }
        // The next search starts at the new bytes, so a line arriving in small pieces is not
        // scanned again from its start.
        scanned = buffer_.size();
        if (buffer_.size() > maxBytes) {
            // The result is still Ok here and `line` is not set, so callers must test `tooLong` as
            // well.
            tooLong = true;
            return ReadResult::Ok;
        }
        auto result = Fill(deadline, Phase::Busy);
        if (result != ReadResult::Ok) return result;
    }
}

bool WriteAll(const Channel& channel, std::string_view data, int timeoutMs,
              const StopSignal* stop) {
    if (stop && stop->requested) {
        // At least 100 ms is left for a reply: with 5000 asked and 20 left of the grace time, the
        // limit becomes 100; with 3000 left, 3000.
        timeoutMs = std::min(timeoutMs, std::max(100, MillisLeft(GraceEnd(*stop))));
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!data.empty()) {
        ssize_t sent = 0;
        if (channel.tls) {
            // After GNUTLS_E_AGAIN the same data is offered again, as GnuTLS asks.
            sent = gnutls_record_send(channel.tls, data.data(), data.size());
            if (sent == GNUTLS_E_INTERRUPTED) continue;
            if (sent < 0 && sent != GNUTLS_E_AGAIN) return false;
        } else {
            sent = send(channel.fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        }
        if (sent > 0) {
            data.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        pollfd item{channel.fd, POLLOUT, 0};
        int ready = poll(&item, 1, MillisLeft(deadline));
        if (ready <= 0 && !(ready < 0 && errno == EINTR)) return false;
    }
    return true;
}

}  // namespace local::http
