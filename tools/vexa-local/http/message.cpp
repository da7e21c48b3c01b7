/*
 * Turns the raw head of a request into a Request, and a Response into the bytes to send. ParseHead
 * cuts the text into lines, checks each part strictly and copies it out, giving a status code on
 * the first fault. On the way out, SerializeHead writes the status line and headers, and Serialize
 * adds the body when one belongs there. Header values are written as they stand, so HasSafeHeaders
 * has to be asked beforehand.
 */
#include "http/message.h"

#include <algorithm>
#include <cctype>

namespace local::http {
namespace {

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// of 0x80 or more may have.
bool IsTokenChar(unsigned char c) {
    if (std::isalnum(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Only spaces and tabs are cut. The result is a view into the same text, so nothing is copied.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Splits at "\n", dropping one "\r" before it.
std::vector<std::string_view> SplitLines(std::string_view text) {
    // "A\r\nB\r\n" gives "A" and "B": a final line break adds no empty line. A blank line in
    // between does come out as an empty view, which ParseHead refuses.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

// The emptiness test is needed because all_of is true for an empty range.
bool IsToken(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return IsTokenChar(c); });
}

// Stricter than ParseHead, which lets a tab stand inside a value: here every byte below 0x20
// fails, the tab included. Empty text and bytes from 0x80 up pass.
bool IsSafeFieldValue(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

bool HasSafeHeaders(const Response& response) {
    return IsSafeFieldValue(response.contentType) &&
           std::all_of(response.headers.begin(), response.headers.end(), [](const Header& h) {
               return IsToken(h.name) && IsSafeFieldValue(h.value);
           });
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // Sizes are compared first, since this form of std::equal would otherwise read past the end of
    // a shorter `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns the first match only; repeated headers have to be walked by the caller, as
// WantsKeepAlive does. The pointer goes into `headers` and is good only while that is unchanged.
const std::string* Request::Find(std::string_view name) const {
    for (const auto& header : headers) {
        if (EqualsIgnoreCase(header.name, name)) return &header.value;
    }
    return nullptr;
}

// An empty optional means success, otherwise it holds the status to answer with. `out` is written
// once the request line has passed, so after a bad header it is partly filled and must not be
// used.
std::optional<int> ParseHead(std::string_view head, Request& out) {
    auto lines = SplitLines(head);
    if (lines.empty()) return 400;

    // request-line = method SP request-target SP HTTP-version, single spaces only
    auto requestLine = lines.front();
    auto firstSpace = requestLine.find(' ');
    auto lastSpace = requestLine.rfind(' ');
    // Two different spaces are required. Any extra one ends up inside the target: "GET /a b
    // HTTP/1.1" gives "/a b", which the loop over the target refuses.
    if (firstSpace == std::string_view::npos || firstSpace == lastSpace) return 400;
    auto method = requestLine.substr(0, firstSpace);
    auto target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    auto version = requestLine.substr(lastSpace + 1);
    if (!IsToken(method)) return 400;
    // Only targets that begin with a slash are taken, so "*" and full URLs get 400.
    if (target.empty() || target.front() != '/') return 400;
    for (unsigned char c : target) {
        if (c <= 0x20 || c == 0x7f) return 400;
    }
    // Text that does not look like a version is a bad request, while a well-shaped but unsupported
    // one is told so: "HTTP/11" gives 400 and "HTTP/2.0" gives 505.
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/") return 400;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return 505;

    out.method = std::string(method);
    out.target = std::string(target);
    // Splits at the first question mark: "/a?b=1?c" has the path "/a" and the query "b=1?c". Both
    // "/a" and "/a?" give an empty query; only `target` tells them apart.
    auto question = target.find('?');
    out.path = std::string(target.substr(0, question));
    out.query = question == std::string_view::npos ? "" : std::string(target.substr(question + 1));
    out.version = std::string(version);
    // Headers are appended below, so a Request used before must first lose its old ones.
    out.headers.clear();

    for (size_t i = 1; i < lines.size(); ++i) {
        auto line = lines[i];
        // Folded continuation lines are obsolete and a known smuggling vector: refuse them.
        if (line.empty() || line.front() == ' ' || line.front() == '\t') return 400;
        // The first colon divides the line, so "Host: localhost:80" keeps its port in the value.
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return 400;
        auto name = line.substr(0, colon);
        // Also refuses a blank before the colon: "Host : x" has the name "Host ", and a space is
        // no token character.
        if (!IsToken(name)) return 400;
        auto value = TrimBlanks(line.substr(colon + 1));
        for (unsigned char c : value) {
            if ((c < 0x20 && c != '\t') || c == 0x7f) return 400;
        }
        out.headers.push_back({std::string(name), std::string(value)});
    }
    return std::nullopt;
}

// Blank members are skipped, so "close, ,upgrade" gives two. The views point into the text passed
// in, which must outlive them.
std::vector<std::string_view> ListMembers(std::string_view value) {
    std::vector<std::string_view> members;
    for (;;) {
        auto comma = value.find(',');
        auto member = TrimBlanks(value.substr(0, comma));
        if (!member.empty()) members.push_back(member);
        if (comma == std::string_view::npos) return members;
        value.remove_prefix(comma + 1);
    }
}

bool WantsKeepAlive(const Request& request) {
    // HTTP/1.1 connections stay open unless told otherwise, and HTTP/1.0 ones close unless told
    // otherwise.
    bool keepAlive = request.version == "HTTP/1.1";
    for (const auto& header : request.headers) {
        // Returns before any Connection header is read, so a keep-alive there cannot undo the
        // decision. HTTP/1.0 does not define Transfer-Encoding, so where such a message ends is in
        // doubt.
        if (request.version == "HTTP/1.0" && EqualsIgnoreCase(header.name, "Transfer-Encoding")) {
            return false;
        }
    }
    for (const auto& header : request.headers) {
        if (!EqualsIgnoreCase(header.name, "Connection")) continue;
        for (auto option : ListMembers(header.value)) {
            if (EqualsIgnoreCase(option, "close")) keepAlive = false;
            if (EqualsIgnoreCase(option, "keep-alive")) keepAlive = true;
        }
    }
    return keepAlive;
}

std::string_view ReasonPhrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 415:
            return "Unsupported Media Type";
        case 417:
            return "Expectation Failed";
        case 422:
            return "Unprocessable Content";
        case 426:
            return "Upgrade Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            // A neutral word, so that a code without a case still gets a complete status line.
            return "Status";
    }
}

namespace {

bool Bodyless(const Response& response) {
    return response.status < 200 || response.status == 204 || response.status == 304;
}

}  // namespace

bool CarriesBody(const Response& response, ReplyPart part) {
    return !Bodyless(response) && part == ReplyPart::Whole;
}

// Builds everything up to and including the blank line, so that a body can be sent separately
// after it.
std::string SerializeHead(const Response& response, Persistence persistence, ReplyPart part) {
    // 1xx, 204 and 304 never carry a body, so they get no Content-Length either.
    bool bodyless = Bodyless(response);
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      std::string(ReasonPhrase(response.status)) + "\r\n";
    out += "Server: vexa-local\r\n";
    if (!response.contentType.empty() && !bodyless) {
        out += "Content-Type: " + response.contentType + "\r\n";
    }
    for (const auto& header : response.headers) out += header.name + ": " + header.value + "\r\n";
    if (!bodyless) {
        // A head-only reply can announce a body that was never built: with headLength 5000 and an
        // empty body it says 5000. Without headLength the size of the body held is used.
        const auto length = part == ReplyPart::HeadOnly && response.headLength
                                ? *response.headLength
                                : response.body.size();
        out += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    out += persistence == Persistence::KeepAlive ? "Connection: keep-alive\r\n"
                                                 : "Connection: close\r\n";
    out += "\r\n";
    return out;
}

std::string Serialize(const Response& response, Persistence persistence, ReplyPart part) {
    auto out = SerializeHead(response, persistence, part);
    // The head may announce a length that no body follows, as in answers to HEAD, so CarriesBody
    // decides this and not the length.
    if (CarriesBody(response, part)) out += response.body;
    return out;
}

}  // namespace local::http
