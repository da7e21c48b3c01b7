#pragma once
// HTTPS through GnuTLS: the server's certificate and key, loaded once, and a session per
// connection whose handshake is bounded by a deadline like any other read.
#include <gnutls/gnutls.h>

#include <memory>
#include <string>

#include "http/socket_io.h"

namespace local::http::tls {

class Credentials {
  public:
    // Throws std::runtime_error with a message for the user when the files cannot be used.
    Credentials(const std::string& certificateFile, const std::string& keyFile);
    ~Credentials();
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;

    gnutls_certificate_credentials_t Get() const { return credentials_; }

  private:
    gnutls_certificate_credentials_t credentials_ = nullptr;
};

// A server session on a connected socket; the socket is made non-blocking, so that a record
// that arrives in pieces never blocks a read past its deadline.
class Session {
  public:
    Session(const Credentials& credentials, int fd);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // False when the client does not complete the handshake by the deadline or at all.
    bool Handshake(Clock::time_point deadline);
    // Tells the client the session ends, without waiting for its answer.
    void Close();
    gnutls_session_t Get() const { return session_; }

  private:
    gnutls_session_t session_ = nullptr;
    int fd_;
};

}  // namespace local::http::tls
