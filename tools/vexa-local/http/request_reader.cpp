#include "http/request_reader.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace local::http {
namespace {

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Where the head ends: the index just past its empty line, and the length of the head before
// it. `from` carries over between calls so that a head arriving in small pieces is scanned once.
bool FindHeadEnd(const std::string& buffer, size_t& from, size_t& headLength, size_t& consumed) {
    for (size_t i = buffer.find('\n', from); i != std::string::npos; i = buffer.find('\n', i + 1)) {
        if (i + 1 < buffer.size() && buffer[i + 1] == '\n') {
            headLength = i;
            consumed = i + 2;
            return true;
        }
        // In "GET / HTTP/1.1\r\n\r\n" the first "\n" is at 15, so headLength is 15 and consumed
        // 18. The head keeps the "\r" at 14, which ParseHead's line splitting drops.
        if (i + 2 < buffer.size() && buffer[i + 1] == '\r' && buffer[i + 2] == '\n') {
            headLength = i;
            consumed = i + 3;
            return true;
        }
    }
    // A line end among the last two bytes is decided only once more arrives.
    from = buffer.size() < 2 ? 0 : buffer.size() - 2;
    return false;
}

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
    // All header lines are gone through, not just the first that Find would give: a second,
    // differing length, or a length next to an encoding, would leave the end of the body open to
    // two readings.
    for (const auto& header : request.headers) {
        if (EqualsIgnoreCase(header.name, "Transfer-Encoding")) {
            // Only a lone "chunked" is understood; anything else cannot be framed safely.
            if (hasEncoding || !EqualsIgnoreCase(header.value, "chunked")) {
                return {Framing::Kind::None, 0, 501, "UNSUPPORTED_TRANSFER_ENCODING"};
            }
            hasEncoding = true;
        } else if (EqualsIgnoreCase(header.name, "Content-Length")) {
            const auto& text = header.value;
            // Eighteen digits stay below 10^18, so stoull cannot overflow a 64-bit value.
            if (text.empty() || text.size() > 18 ||
                text.find_first_not_of("0123456789") != std::string::npos) {
                return {Framing::Kind::None, 0, 400, "BAD_REQUEST"};
            }
            size_t length = std::stoull(text);
            if (hasLength && length != framing.length) {
                return {Framing::Kind::None, 0, 400, "BAD_REQUEST"};
            }
            hasLength = true;
            framing.length = length;
        }
    }
    if (hasEncoding && hasLength) return {Framing::Kind::None, 0, 400, "BAD_REQUEST"};
    if (hasEncoding) framing.kind = Framing::Kind::Chunked;
    if (hasLength) {
        if (framing.length > maxBody) return {Framing::Kind::None, 0, 413, "BODY_TOO_LARGE"};
        framing.kind = Framing::Kind::Length;
    }
    return framing;
}

Clock::time_point StallDeadline(const Limits& limits, Clock::time_point deadline) {
    return std::min(deadline, Clock::now() + std::chrono::milliseconds(limits.stallTimeoutMs));
}

// Reads `length` more bytes of body straight into `body`, each read taking of the budget what it
// may bring and giving back what it did not: 0, kCloseQuietly or an error status.
int ReadBodyBytes(Reader& reader, std::size_t length, std::string& body, const Limits& limits,
                  BudgetShare& share, Clock::time_point deadline) {
    constexpr std::size_t kStep = 64 * 1024;
    while (length > 0) {
        auto step = std::min(length, kStep);
        if (!share.Take(step)) return 503;
        auto old = body.size();
        body.resize(old + step);
        std::size_t got = 0;
        auto result = reader.Read(body.data() + old, step, got, StallDeadline(limits, deadline));
        if (result != ReadResult::Ok) got = 0;
        body.resize(old + got);
        share.GiveBack(step - got);
        if (result == ReadResult::Timeout) return 408;
        if (result != ReadResult::Ok) return kCloseQuietly;
        length -= got;
    }
    return 0;
}

// One line of a chunked body. Its lines end with CRLF, as its data does: a bare LF is as much a
// framing error as a missing CRLF after the data, so that nothing in front of this server can
// read the body's end elsewhere. 0 or an error status.
int TakeChunkLine(Reader& reader, std::string& line, std::size_t maxBytes, int tooLongStatus,
                  const Limits& limits, Clock::time_point deadline) {
    bool tooLong = false;
    auto result = reader.TakeLine(line, maxBytes, StallDeadline(limits, deadline), tooLong);
    if (result == ReadResult::Timeout) return 408;
    if (result != ReadResult::Ok) return kCloseQuietly;
    if (tooLong) return tooLongStatus;
    if (line.empty() || line.back() != '\r') return 400;
    line.pop_back();
    return 0;
}

// Reads a chunked body; answers 0 on success, else the status to reply with.
int ReadChunked(Reader& reader, std::string& body, const Limits& limits, std::size_t maxBodyBytes,
                BudgetShare& share, Clock::time_point deadline) {
    std::string line;
    for (;;) {
        if (int status = TakeChunkLine(reader, line, 1024, 400, limits, deadline)) return status;
        auto sizeText = line.substr(0, line.find(';'));
        while (!sizeText.empty() && (sizeText.back() == ' ' || sizeText.back() == '\t')) {
            sizeText.pop_back();
        }
        if (sizeText.empty() || sizeText.size() > 15 ||
            sizeText.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return 400;
        }
        size_t size = std::stoull(sizeText, nullptr, 16);
        if (size == 0) break;
        if (body.size() + size > maxBodyBytes) return 413;
        if (body.size() + size > share.Budget().Limit()) return 413;
        if (int status = ReadBodyBytes(reader, size, body, limits, share, deadline)) {
            return status;
        }
        std::string crlf;
        auto result = reader.Take(2, crlf, StallDeadline(limits, deadline));
        if (result == ReadResult::Timeout) return 408;
        if (result != ReadResult::Ok) return kCloseQuietly;
        if (crlf != "\r\n") return 400;
    }
    // Trailer fields are read and discarded.
    size_t trailerBytes = 0;
    for (;;) {
        if (int status = TakeChunkLine(reader, line, limits.maxHeadBytes, 431, limits, deadline)) {
            return status;
        }
        trailerBytes += line.size();
        if (trailerBytes > limits.maxHeadBytes) return 431;
        if (line.empty()) return 0;
    }
}

// Reads the head into `request`: 0, kCloseQuietly or an error status.
int ReadHead(Reader& reader, const Limits& limits, Clock::time_point deadline, Request& request) {
    auto& buffer = reader.Buffer();
    size_t scanFrom = 0;
    size_t headLength = 0;
    size_t consumed = 0;
    while (!FindHeadEnd(buffer, scanFrom, headLength, consumed)) {
        // Stops a head that goes on without an end; the check after the loop catches one whose end
        // came in with the bytes that crossed the limit.
        if (buffer.size() > limits.maxHeadBytes) return 431;
        auto result = reader.Fill(deadline, Phase::Busy);
        if (result == ReadResult::Timeout) return 408;
        if (result != ReadResult::Ok) return kCloseQuietly;
    }
    if (headLength > limits.maxHeadBytes) return 431;
    // Copied before the erase because ParseHead works on views of it.
    std::string head = buffer.substr(0, headLength);
    buffer.erase(0, consumed);
    if (auto status = ParseHead(head, request)) return *status;
    if (request.headers.size() > limits.maxHeaderLines) return 431;
    return 0;
}

// One Host in HTTP/1.1, at most one in HTTP/1.0: a second one could be read by something in
// front of this server instead of the first.
int CheckHost(const Request& request) {
    auto hosts = std::count_if(request.headers.begin(), request.headers.end(),
                               [](const Header& h) { return EqualsIgnoreCase(h.name, "Host"); });
    if (hosts > 1 || (hosts == 0 && request.version == "HTTP/1.1")) return 400;
    return 0;
}

// Every expectation of every Expect line must be 100-continue, the only one there is: 0 or 417.
int CheckExpect(const Request& request) {
    for (const auto& header : request.headers) {
        if (!EqualsIgnoreCase(header.name, "Expect")) continue;
        auto members = ListMembers(header.value);
        if (members.empty()) return 417;
        for (auto member : members) {
            if (!EqualsIgnoreCase(member, "100-continue")) return 417;
        }
    }
    return 0;
}

}  // namespace

bool AwaitRequest(Reader& reader, const Limits& limits) {
    auto& buffer = reader.Buffer();
    // Set once for the whole wait, so blank lines sent now and then do not prolong it.
    auto deadline = Clock::now() + std::chrono::milliseconds(limits.idleTimeoutMs);
    for (;;) {
        auto skip = buffer.find_first_not_of("\r\n");
        buffer.erase(0, skip == std::string::npos ? buffer.size() : skip);
        if (!buffer.empty()) return true;
        if (reader.Fill(deadline, Phase::Idle) != ReadResult::Ok) return false;
    }
}

int ReadRequest(Reader& reader, const Limits& limits, BudgetShare& share, Request& request) {
    auto start = Clock::now();
    auto headDeadline = start + std::chrono::milliseconds(limits.headTimeoutMs);
    auto deadline = start + std::chrono::milliseconds(limits.requestTimeoutMs);
    if (int status = ReadHead(reader, limits, headDeadline, request)) return status;
    if (int status = CheckHost(request)) return status;

    const auto maxBodyBytes =
        limits.maxBodyBytesOf ? limits.maxBodyBytesOf(request) : limits.maxBodyBytes;
    auto framing = BodyFraming(request, maxBodyBytes);
    if (framing.errorStatus != 0) return framing.errorStatus;
    if (framing.kind == Framing::Kind::Length) {
        // Refused at once when it cannot fit now, though nothing is taken before bytes come.
        if (framing.length > share.Budget().Limit()) return 413;
        if (framing.length > share.Budget().Free()) return 503;
    }
    if (int status = CheckExpect(request)) return status;
    bool bodyComing = framing.kind == Framing::Kind::Chunked ||
                      (framing.kind == Framing::Kind::Length && framing.length > 0);
    if (request.Find("Expect") && request.version == "HTTP/1.1" && bodyComing &&
        reader.Buffer().empty()) {
        if (!WriteAll(reader.Connection(), "HTTP/1.1 100 Continue\r\n\r\n", 5000)) {
            return kCloseQuietly;
        }
    }
    if (framing.kind == Framing::Kind::Length) {
        // One allocation of the announced size: the bytes land in it as they arrive, and the
        // memory it takes grows with them.
        request.body.reserve(framing.length);
        if (int status =
                ReadBodyBytes(reader, framing.length, request.body, limits, share, deadline)) {
            return status;
        }
    } else if (framing.kind == Framing::Kind::Chunked) {
        if (int status = ReadChunked(reader, request.body, limits, maxBodyBytes, share, deadline)) {
            return status;
        }
    }
    request.timeNs = NowNs();
    return 0;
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
        case 503:
            return "SERVER_BUSY";
        case 505:
            return "HTTP_VERSION_NOT_SUPPORTED";
        default:
            return "BAD_REQUEST";
    }
}

}  // namespace local::http
