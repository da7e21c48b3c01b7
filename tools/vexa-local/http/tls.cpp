/*
 * Wraps GnuTLS credentials and server sessions so that setup failures and slow clients end in an
 * exception or a false result. A Session borrows its socket and credentials, and both must outlive
 * it. Handshake has to succeed before data is exchanged, and Close comes before the socket is
 * shut.
 */
#include "http/tls.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <stdexcept>

namespace local::http::tls {

Credentials::Credentials(const std::string& certificateFile, const std::string& keyFile) {
    if (int rc = gnutls_certificate_allocate_credentials(&credentials_); rc < 0) {
        throw std::runtime_error(std::string("cannot set up TLS: ") + gnutls_strerror(rc));
    }
    int rc = gnutls_certificate_set_x509_key_file(credentials_, certificateFile.c_str(),
                                                  keyFile.c_str(), GNUTLS_X509_FMT_PEM);
    if (rc < 0) {
        // The destructor does not run when a constructor throws, so the credentials are freed
        // here.
        gnutls_certificate_free_credentials(credentials_);
        throw std::runtime_error("cannot use " + certificateFile + " and " + keyFile +
                                 " as the TLS certificate and key: " + gnutls_strerror(rc));
    }
}

Credentials::~Credentials() {
    gnutls_certificate_free_credentials(credentials_);
}

Session::Session(const Credentials& credentials, int fd) : fd_(fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (gnutls_init(&session_, GNUTLS_SERVER | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL) < 0) {
        // A null session records the failure: Handshake then returns false, and Close and the
        // destructor do nothing.
        session_ = nullptr;
        return;
    }
    gnutls_set_default_priority(session_);
    gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials.Get());
    // Clients are not asked for a certificate.
    gnutls_certificate_server_set_request(session_, GNUTLS_CERT_IGNORE);
    gnutls_transport_set_int(session_, fd);
}

Session::~Session() {
    if (session_) gnutls_deinit(session_);
}

bool Session::Handshake(Clock::time_point deadline) {
    if (!session_) return false;
    for (;;) {
        int rc = gnutls_handshake(session_);
        if (rc == GNUTLS_E_SUCCESS) return true;
        // Non-fatal results, such as GNUTLS_E_AGAIN, mean the handshake must be called again.
        if (gnutls_error_is_fatal(rc)) return false;
        // GnuTLS tells whether it was stopped while writing or reading; polling for the wrong one
        // could wait until the deadline.
        pollfd item{
            fd_, static_cast<short>(gnutls_record_get_direction(session_) ? POLLOUT : POLLIN), 0};
        int ready = poll(&item, 1, MillisLeft(deadline));
        if (ready == 0 || (ready < 0 && errno != EINTR)) return false;
    }
}

void Session::Close() {
    if (session_) gnutls_bye(session_, GNUTLS_SHUT_WR);
}

}  // namespace local::http::tls
