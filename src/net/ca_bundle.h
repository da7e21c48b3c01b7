// Where TLS peers' certificates are checked against: the system's authorities unless the user
// names others the way curl's own tool reads them.
#pragma once

#include <curl/curl.h>

#include "net/curl_library.h"

namespace net::curl {

// Points `handle` at CURL_CA_BUNDLE, else SSL_CERT_FILE (a bundle file) and SSL_CERT_DIR (a
// hashed folder); with none of them set libcurl keeps its built-in authorities. Verification of
// the peer and its host name always stays on.
void UseCaLocations(Library& lib, CURL* handle);

}  // namespace net::curl
