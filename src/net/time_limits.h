// How long a request to the platform or the engine may wait: for its connection, and for
// anything at all to arrive. There is no limit on the whole exchange, since long invokes,
// builds and log streams are legitimate; a peer that accepts and then says nothing is not.
#pragma once

#include <curl/curl.h>

#include "net/curl_library.h"

namespace net::curl {

// Whether a peer may fall silent once its reply head has arrived: a followed log or a wait for
// a container says nothing for as long as the container runs.
enum class Silence { Ends, AllowedAfterHead };

// Runs the transfer set up on `handle` through Perform (ca_bundle.h) within the connect limit
// (VX_CONNECT_LIMIT) and the idle limit (VX_IDLE_LIMIT). When a limit ends it, prints the line
// saying which, and returns libcurl's failure as the caller's usual "no reply" path expects.
CURLcode PerformWithin(Library& lib, CURL* handle, Silence silence,
                       const char* own_authority = nullptr);

}  // namespace net::curl
