#include "http/request_reader.h"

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
    for (const auto& header : request.headers) {
        if (EqualsIgnoreCase(header.name, "Transfer-Encoding")) {
            // Only a lone "chunked" is understood; anything else cannot be framed safely.
            if (hasEncoding || !EqualsIgnoreCase(header.value, "chunked")) {
                return {Framing::Kind::None, 0, 501, "UNSUPPORTED_TRANSFER_ENCODING"};
            }
            hasEncoding = true;
        } else if (EqualsIgnoreCase(header.name, "Content-Length")) {
            const auto& text = header.value;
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

// Takes `bytes` more of the budget for a body of `total` bytes: 0, or the status to reply with.
int Reserve(BodyBudget& budget, std::size_t& reserved, std::size_t bytes, std::size_t total) {
    if (total > budget.Limit()) return 413;
    if (!budget.Reserve(bytes)) return 503;
    reserved += bytes;
    return 0;
}

// Reads a chunked body; answers 0 on success, else the status to reply with.
int ReadChunked(Reader& reader, std::string& body, const Limits& limits, std::size_t maxBodyBytes,
                BodyBudget& budget, std::size_t& reserved, Clock::time_point deadline) {
    std::string line;
    bool tooLong = false;
    for (;;) {
        if (reader.TakeLine(line, 1024, deadline, tooLong) != ReadResult::Ok) return 408;
        if (tooLong) return 400;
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
        if (int status = Reserve(budget, reserved, size, body.size() + size)) return status;
        if (reader.Take(size, body, deadline) != ReadResult::Ok) return 408;
        std::string crlf;
        if (reader.Take(2, crlf, deadline) != ReadResult::Ok) return 408;
        if (crlf != "\r\n") return 400;
    }
    // Trailer fields are read and discarded.
    size_t trailerBytes = 0;
    for (;;) {
        if (reader.TakeLine(line, limits.maxHeadBytes, deadline, tooLong) != ReadResult::Ok) {
            return 408;
        }
        trailerBytes += line.size();
        if (tooLong || trailerBytes > limits.maxHeadBytes) return 431;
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
        if (buffer.size() > limits.maxHeadBytes) return 431;
        auto result = reader.Fill(deadline, Phase::Busy);
        if (result == ReadResult::Timeout) return 408;
        if (result != ReadResult::Ok) return kCloseQuietly;
    }
    if (headLength > limits.maxHeadBytes) return 431;
    std::string head = buffer.substr(0, headLength);
    buffer.erase(0, consumed);
    if (auto status = ParseHead(head, request)) return *status;
    if (request.headers.size() > limits.maxHeaderLines) return 431;
    return 0;
}

}  // namespace

bool AwaitRequest(Reader& reader, const Limits& limits) {
    auto& buffer = reader.Buffer();
    auto deadline = Clock::now() + std::chrono::milliseconds(limits.idleTimeoutMs);
    for (;;) {
        auto skip = buffer.find_first_not_of("\r\n");
        buffer.erase(0, skip == std::string::npos ? buffer.size() : skip);
        if (!buffer.empty()) return true;
        if (reader.Fill(deadline, Phase::Idle) != ReadResult::Ok) return false;
    }
}

bool BodyBudget::Reserve(std::size_t bytes) {
    auto used = used_.load();
    do {
        if (used + bytes > limit_) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
}

int ReadRequest(Reader& reader, const Limits& limits, BodyBudget& budget, std::size_t& reserved,
                Request& request) {
    auto start = Clock::now();
    auto headDeadline = start + std::chrono::milliseconds(limits.headTimeoutMs);
    auto deadline = start + std::chrono::milliseconds(limits.requestTimeoutMs);
    if (int status = ReadHead(reader, limits, headDeadline, request)) return status;

    const auto maxBodyBytes =
        limits.maxBodyBytesOf ? limits.maxBodyBytesOf(request) : limits.maxBodyBytes;
    auto framing = BodyFraming(request, maxBodyBytes);
    if (framing.errorStatus != 0) return framing.errorStatus;
    if (framing.kind == Framing::Kind::Length) {
        if (int status = Reserve(budget, reserved, framing.length, framing.length)) return status;
    }
    if (const auto* expect = request.Find("Expect")) {
        if (!EqualsIgnoreCase(*expect, "100-continue")) return 417;
        bool bodyComing = framing.kind == Framing::Kind::Chunked ||
                          (framing.kind == Framing::Kind::Length && framing.length > 0);
        if (request.version == "HTTP/1.1" && bodyComing && reader.Buffer().empty()) {
            if (!WriteAll(reader.Connection(), "HTTP/1.1 100 Continue\r\n\r\n", 5000)) {
                return kCloseQuietly;
            }
        }
    }
    if (framing.kind == Framing::Kind::Length) {
        auto result = reader.Take(framing.length, request.body, deadline);
        if (result == ReadResult::Timeout) return 408;
        if (result != ReadResult::Ok) return kCloseQuietly;
    } else if (framing.kind == Framing::Kind::Chunked) {
        if (int status = ReadChunked(reader, request.body, limits, maxBodyBytes, budget, reserved,
                                     deadline)) {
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
