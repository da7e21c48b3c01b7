/*
 * Carries out one blocking HTTP exchange per call, on a libcurl handle made and freed inside Send.
 * During the transfer libcurl calls Write for each piece of the body and Progress to ask whether
 * to give up, and either can end it early. Send then turns libcurl's code, together with the flag
 * Write leaves in its Sink, into an Outcome. Nothing in here is shared between calls but the
 * one-time library setup.
 */
#include "runtime/outbound.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace local::outbound {
namespace {

struct Sink {
    std::string* body;
    std::size_t max;
    bool tooLarge = false;
};

// The size is checked before the piece is added, so the body stays within max: with max 100 and 90
// bytes held, a piece of 10 fits and one of 11 ends the transfer.
size_t Write(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->body->size() + n > sink->max) {
        sink->tooLarge = true;
        return 0;  // ends the transfer
    }
    sink->body->append(data, n);
    return n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abort = static_cast<const std::atomic<bool>*>(user);
    return abort && abort->load() ? 1 : 0;
}

}  // namespace

std::string PercentEncode(std::string_view text, std::string_view alsoKept) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned bytes keep isalnum within its allowed range and the table index within 0 to 15:
    // byte 0xC3 becomes %C3, through kHex[12] and kHex[3].
    for (unsigned char c : text) {
        if (std::isalnum(c) ||
            std::string_view("-._~").find(static_cast<char>(c)) != std::string_view::npos ||
            alsoKept.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Reply Send(const Request& request) {
    InitOnce();
    Reply reply;
    CURL* h = curl_easy_init();
    if (!h) {
        reply.error = "cannot make a libcurl handle";
        return reply;
    }
    curl_slist* headers = nullptr;
    for (const auto& line : request.headers) headers = curl_slist_append(headers, line.c_str());
    // A header name with nothing after the colon makes libcurl leave that header out, so a large
    // body goes out without first waiting for a 100 Continue.
    headers = curl_slist_append(headers, "Expect:");
    Sink sink{&reply.body, request.maxBody};

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    if (!request.unixSocket.empty()) {
        curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, request.unixSocket.c_str());
    }
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    if (request.sendBody || !request.body.empty()) {
        // libcurl keeps only the pointer, so the request must outlive the transfer; the explicit
        // size lets the body hold zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        // POSTFIELDS turns the request into a POST: the custom method above still names it.
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeoutMs);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(request.timeoutMs, 10000L));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    if (request.abort) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, request.abort);
    }

    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK) {
        reply.outcome = Outcome::Answered;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
        const char* type = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
            reply.contentType = type;
        }
    } else {
        reply.error = curl_easy_strerror(code);
        // Tested before the codes because libcurl itself reports only a write error here; the flag
        // tells that the cap caused it.
        if (sink.tooLarge) {
            reply.outcome = Outcome::TooLarge;
        } else if (code == CURLE_OPERATION_TIMEDOUT) {
            reply.outcome = Outcome::TimedOut;
        } else if (code == CURLE_ABORTED_BY_CALLBACK) {
            reply.outcome = Outcome::Aborted;
        } else if (code == CURLE_COULDNT_CONNECT) {
            reply.outcome = Outcome::Refused;
        }
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return reply;
}

}  // namespace local::outbound
