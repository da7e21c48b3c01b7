// Where TLS peers' certificates are checked against: the system's authorities unless the user
// names others the way curl's own tool reads them (CURL_CA_BUNDLE, SSL_CERT_FILE, SSL_CERT_DIR).
#pragma once

#include <curl/curl.h>

#include "net/curl_library.h"

namespace net::curl {

// Runs the transfer set up on `handle`, with the peer and its host name always verified. When
// the authorities come in a hashed folder (SSL_CERT_DIR, or libcurl's own when the user names
// nothing), the first try looks the peer's issuer up in the folder alone: parsing the whole
// bundle file costs OpenSSL about 250 million instructions on every run, a look-up in the
// folder a few million. A peer the folder cannot vouch for is tried once more, before anything
// was sent to it, with the bundle file as well, so exactly the same authorities are trusted.
// With `own_authority`, the peer is checked against that file alone (an engine's own CA).
CURLcode Perform(Library& lib, CURL* handle, const char* own_authority = nullptr);

}  // namespace net::curl
