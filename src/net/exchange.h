// One HTTP exchange through libcurl: the only place where a transfer is set up, so the reply
// cap, the time limits, the certificate authorities and the redirect rule hold for every client.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// Whether the whole body arrived; a body that did not is left empty.
enum class BodyState { Whole, TooLarge, Cut };

// Redirects are followed only where no credential can travel with them to another host:
// a request carrying a key follows them within its own scheme, host and port.
enum class Redirects { None, SameOrigin, Any };

// A request sent again on a kept connection that closes without a reply is resent by libcurl
// on a new one; a caller that counts its attempts asks for a new connection itself.
enum class Connection { Reuse, Fresh };

// The schemes a request may use: the Docker engine speaks plain HTTP, or HTTPS alone when its
// address asks for TLS.
enum class Schemes { Web, PlainHttp, SecureHttp };

// Whether the connect and idle limits of the settings apply (VX_CONNECT_LIMIT, VX_IDLE_LIMIT,
// time_limits.h): a peer that accepts and then says nothing is given up on. A followed log or a
// wait may be silent once its head has arrived.
enum class Idle { Unwatched, Limited, AllowedAfterHead };

// How long a transfer may take in all; zero leaves a limit off.
struct Limits {
    std::chrono::milliseconds connect{0};
    std::chrono::milliseconds total{0};
};

// AWS Signature Version 4, made by libcurl. Holds a secret: never print one.
struct SigV4 {
    std::string scope;  // "aws:amz:REGION:SERVICE"
    std::string access_key;
    std::string secret_key;
};

// TLS with a client certificate, as an engine that verifies its clients wants it. Empty paths
// are left out; with an authority file, the peer is checked against it alone.
struct ClientTls {
    std::string authority_file;
    std::string certificate_file;
    std::string key_file;
};

struct Request {
    std::string_view method = "GET";
    std::string url;
    std::vector<std::string> headers;      // whole lines, "Name: value"
    std::optional<std::string_view> body;  // kept alive by the caller until the exchange ends
    std::string unix_socket;               // empty: the URL's host is reached over TCP
    size_t max_body = 0;                   // a larger reply is TooLarge
    Limits limits;
    Idle idle = Idle::Unwatched;
    Redirects redirects = Redirects::None;
    Connection connection = Connection::Reuse;
    Schemes schemes = Schemes::Web;
    const SigV4* sigv4 = nullptr;
    const ClientTls* tls = nullptr;
    std::string_view read_header;  // a reply header whose value the caller wants, lower case
};

// A successful reply handed over piece by piece as it arrives, never held.
struct Stream {
    // Returns false to stop reading.
    std::function<bool(std::string_view piece)> piece;
    // Runs once, as soon as the head of a successful reply has arrived.
    std::function<void()> on_success;
    size_t max_error_body = 64 * 1024;  // an unsuccessful reply's body is kept for its message
};

// Why a transfer ended early, as far as a caller may want to tell the user.
enum class Failure { None, Connect, TimedOut, Other };

struct Reply {
    long status = 0;  // 0 when no reply arrived, or a redirect was refused
    std::string body;
    BodyState state = BodyState::Whole;
    std::string header;    // the value of Request::read_header, trimmed
    bool stopped = false;  // a stream's sink asked to stop
    std::string error;     // libcurl's reason when the transfer failed, for the user
    Failure failure = Failure::None;
    std::string failure_text;  // libcurl's words for it, without names or addresses
};

// A libcurl handle; connections kept by it are reused by its next exchange.
class Session {
  public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    void* Handle() const { return handle_; }

  private:
    void* handle_;
};

// One exchange on `session`. With `stream`, a successful reply's body goes to it and the
// reply's body holds only an unsuccessful reply's text.
Reply Exchange(Session& session, const Request& request, const Stream* stream = nullptr);

}  // namespace net
