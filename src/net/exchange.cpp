/*
 * Turns a Request into libcurl options, runs the transfer and folds what came back into a Reply.
 * Exchange builds a Transfer on its own stack and hands its address to the callbacks, which run
 * inside the perform call: OnHeader sees the head, OnBody the body and CheckHop the target of a
 * request about to go out. They report through flags in that Transfer, since their return value
 * can merely tell libcurl to go on or stop. Exchange reads the flags afterwards to tell a reply
 * over the cap or a refused redirect from an ordinary failure.
 */
#include "net/exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "console/exit.h"
#include "net/ca_bundle.h"
#include "net/curl_library.h"
#include "net/time_limits.h"
#include "util/trim.h"

namespace net {
namespace {

// Going through unsigned char matters: std::tolower is undefined for a negative value, which a
// byte above 127 would be where char is signed.
std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Scheme, host and port of a URL, or empty when it does not parse.
std::string Origin(curl::Library& lib, const char* url) {
    CURLU* parsed = lib.url();
    if (parsed == nullptr) return "";
    std::string origin;
    if (lib.url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK) {
        for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
            char* value = nullptr;
            if (lib.url_get(parsed, part, &value, CURLU_DEFAULT_PORT) != CURLUE_OK) {
                // A partial origin must not survive: callers take empty to mean unusable, and
                // CheckHop refuses on it.
                origin.clear();
                break;
            }
            origin += Lower(value);
            origin += '|';
            lib.free(value);
        }
    }
    lib.url_cleanup(parsed);
    return origin;
}

// Everything the callbacks of one transfer share.
struct Transfer {
    curl::Library& lib;
    CURL* handle;
    const Request& request;
    // Null when the caller wants the body in the reply; Announce reads it unchecked, so call that
    // for streamed transfers alone.
    const Stream* stream;
    Reply reply;
    bool started = false;
    bool overflow = false;
    bool announced = false;
    // Stays 0 until a final head has been seen, which makes Success false until then.
    long status = 0;
    std::string origin;  // checked before every request sent, redirects included
    bool refused = false;

    bool Success() const { return status >= 200 && status <= 299; }
    void Announce() {
        if (announced || !Success()) return;
        announced = true;
        if (stream->on_success) stream->on_success();
    }
};

// Keeps a body up to `limit`; room for an announced length is made at once, so a large body is
// never copied while it grows.
size_t Keep(Transfer& t, const char* data, size_t bytes, size_t limit) {
    if (!t.started) {
        t.started = true;
        // Stays -1 when the reply announces no length; the running total below then enforces the
        // cap alone.
        curl_off_t length = -1;
        t.lib.easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > static_cast<curl_off_t>(limit)) {
            t.overflow = true;
            return 0;
        }
        if (length > 0) t.reply.body.reserve(static_cast<size_t>(length));
    }
    // A piece that would cross the limit is refused whole. With a limit of 65536 and pieces of
    // 16384, four are kept and the fifth ends the transfer, leaving 65536 bytes in the body.
    if (t.reply.body.size() + bytes > limit) {
        t.overflow = true;
        return 0;  // makes libcurl stop the transfer
    }
    t.reply.body.append(data, bytes);
    return bytes;
}

// Returning a number other than the bytes offered makes libcurl fail the transfer, so each refusal
// first sets overflow or stopped to record why.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (t.stream == nullptr) return Keep(t, data, bytes, t.request.max_body);
    if (t.status == 0) t.lib.easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &t.status);
    if (!t.Success()) return Keep(t, data, bytes, t.stream->max_error_body);
    t.Announce();
    if (!t.stream->piece(std::string_view(data, bytes))) {
        t.reply.stopped = true;
        return 0;
    }
    return bytes;
}

// libcurl passes one header line per call, and a blank line closes a head. With redirects followed
// there are several heads: a 302 sets the status first, then the final 200 replaces it and
// triggers the announcement, even if no body follows.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        t.lib.easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
        // An interim 1xx head is followed by the real one.
        if (status >= 200) {
            t.status = status;
            if (t.stream != nullptr) t.Announce();
        }
        return bytes;
    }
    const std::string_view wanted = t.request.read_header;
    const size_t colon = line.find(':');
    // Comparing the colon's position with the name's length first rules out most lines without a
    // copy, and also lines with no colon, such as the status line. The wanted name must already be
    // lower case. A later match replaces an earlier one.
    if (!wanted.empty() && colon == wanted.size() && Lower(line.substr(0, colon)) == wanted) {
        t.reply.header = std::string(util::Trim(line.substr(colon + 1)));
    }
    return bytes;
}

// Runs once a connection is ready but before the request is written to it, so a refused host never
// receives the headers. An origin that could not be parsed refuses even the first request.
int CheckHop(void* user, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(user);
    char* url = nullptr;
    t.lib.easy_getinfo(t.handle, CURLINFO_EFFECTIVE_URL, &url);
    if (url == nullptr || t.origin.empty() || Origin(t.lib, url) != t.origin) {
        t.refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

// Every time limit of a transfer is applied here, and the connect and idle limits of the
// settings by PerformWithin (time_limits.cpp) when the request asks for them.
void ApplyLimits(curl::Library& lib, CURL* h, const Limits& limits) {
    // Zero leaves libcurl's own default in place. PerformWithin sets the connect limit again
    // later, and the last value set wins.
    if (limits.connect.count() > 0) {
        lib.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    }
    if (limits.total.count() > 0) {
        lib.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    }
}

void ApplyRedirects(curl::Library& lib, CURL* h, Transfer& t) {
    if (t.request.redirects == Redirects::None) return;
    lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    lib.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (t.request.redirects == Redirects::SameOrigin) {
        // Must be stored before the transfer starts, because CheckHop compares the first request
        // with it too.
        t.origin = Origin(lib, t.request.url.c_str());
        lib.easy_setopt(h, CURLOPT_PREREQFUNCTION, &CheckHop);
        lib.easy_setopt(h, CURLOPT_PREREQDATA, &t);
    }
}

const char* SchemeList(Schemes schemes) {
    switch (schemes) {
        case Schemes::Web:
            return "http,https";
        case Schemes::PlainHttp:
            return "http";
        case Schemes::SecureHttp:
            return "https";
    }
    return "http";
}

// Setting POSTFIELDS already turns the transfer into a POST, so a POST with a body needs no more.
// A PUT with a body stays a POST inside libcurl with its verb replaced; a POST without one is a
// bodiless request carrying that verb.
void ApplyMethod(curl::Library& lib, CURL* h, const Request& request) {
    if (request.body) {
        lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                        static_cast<curl_off_t>(request.body->size()));
        // Never null: libcurl would read a null body from its read callback instead.
        const char* data = request.body->data() != nullptr ? request.body->data() : "";
        lib.easy_setopt(h, CURLOPT_POSTFIELDS, data);
    }
    if (request.method == "GET") {
        lib.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method != "POST" || !request.body) {
        const std::string verb(request.method);
        // libcurl copies the text.
        lib.easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.c_str());
    }
}

// A transfer ended by a callback, such as a refused redirect or an expired idle limit, comes out
// as Other.
Failure FailureOf(CURLcode result) {
    switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return Failure::Connect;
        case CURLE_OPERATION_TIMEDOUT:
            return Failure::TimedOut;
        default:
            return Failure::Other;
    }
}

}  // namespace

Session::Session() : handle_(curl::Get().easy_init()) {
    if (handle_ == nullptr) console::PrintExitError("🤖 Unable to set up the network library");
}

Session::~Session() {
    curl::Get().easy_cleanup(static_cast<CURL*>(handle_));
}

Reply Exchange(Session& session, const Request& request, const Stream* stream) {
    curl::Library& lib = curl::Get();
    CURL* h = static_cast<CURL*>(session.Handle());
    // Clears options left by the previous exchange, including pointers to its stack, so everything
    // needed is set anew below.
    lib.easy_reset(h);  // keeps the session's connection cache

    // libcurl does not copy the list, so it has to outlive the transfer.
    curl::HeaderList headers{lib};
    for (const std::string& line : request.headers) headers.Add(line);
    // No 100-continue round trip for larger bodies.
    if (request.body) headers.Add("Expect:");

    Transfer t{lib, h, request, stream, {}};
    lib.easy_setopt(h, CURLOPT_URL, request.url.c_str());
    if (!request.unix_socket.empty()) {
        lib.easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, request.unix_socket.c_str());
    }
    lib.easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, SchemeList(request.schemes));
    char error[CURL_ERROR_SIZE] = "";
    lib.easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    const char* own_authority = nullptr;
    if (request.tls != nullptr) {
        const ClientTls& tls = *request.tls;
        if (!tls.certificate_file.empty()) {
            lib.easy_setopt(h, CURLOPT_SSLCERT, tls.certificate_file.c_str());
        }
        if (!tls.key_file.empty()) lib.easy_setopt(h, CURLOPT_SSLKEY, tls.key_file.c_str());
        // Borrowed from the request, which must stay unchanged until the transfer ends.
        if (!tls.authority_file.empty()) own_authority = tls.authority_file.c_str();
    }
    lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    lib.easy_setopt(h, CURLOPT_WRITEDATA, &t);
    lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    lib.easy_setopt(h, CURLOPT_HEADERDATA, &t);
    ApplyLimits(lib, h, request.limits);
    ApplyRedirects(lib, h, t);
    if (request.connection == Connection::Fresh) lib.easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    if (request.sigv4 != nullptr) {
        lib.easy_setopt(h, CURLOPT_AWS_SIGV4, request.sigv4->scope.c_str());
        // Separate options rather than "user:password", so a ":" in a key stays part of it.
        lib.easy_setopt(h, CURLOPT_USERNAME, request.sigv4->access_key.c_str());
        lib.easy_setopt(h, CURLOPT_PASSWORD, request.sigv4->secret_key.c_str());
    }
    ApplyMethod(lib, h, request);

    const CURLcode result =
        request.idle == Idle::Unwatched
            ? curl::Perform(lib, h, own_authority)
            : curl::PerformWithin(lib, h,
                                  request.idle == Idle::Limited ? curl::Silence::Ends
                                                                : curl::Silence::AllowedAfterHead,
                                  own_authority);
    Reply reply = std::move(t.reply);
    lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    // The handle may still hold the status of the redirect reply, say 302, which would look like
    // an answer.
    if (t.refused) reply.status = 0;
    // Tested before the result, because a body over the cap also ends with a libcurl error and
    // would otherwise be reported as Cut. A stream stopped by its sink does come out as Cut, with
    // stopped set to tell it apart.
    if (t.overflow) {
        reply.state = BodyState::TooLarge;
    } else if (result != CURLE_OK) {
        reply.state = BodyState::Cut;
    }
    if (result != CURLE_OK) {
        reply.failure = FailureOf(result);
        reply.failure_text = lib.easy_strerror(result);
        // The error buffer has the detail but can stay empty, in which case the general text for
        // the code stands in.
        reply.error = error[0] != '\0' ? std::string(util::Trim(error)) : reply.failure_text;
    }
    // The buffer lives on this stack frame only.
    lib.easy_setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    // A body not received whole is dropped; a streamed error keeps what arrived, for its message.
    if (reply.state != BodyState::Whole && stream == nullptr) std::string().swap(reply.body);
    return reply;
}

}  // namespace net
