// Where the Docker engine listens, as the docker command's context names it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/exchange.h"

namespace engine {

struct Endpoint {
    std::string socket_path;  // set for unix://; requests then go through this socket
    // "http://localhost" for a socket, "http://HOST:PORT" for tcp://, "https://HOST:PORT" for
    // tcp:// with TLS
    std::string base_url;
    std::optional<net::ClientTls> tls;  // set for tcp:// with TLS
};

// The endpoint of "unix:///path" or "tcp://host:port"; nothing for any other text, with the
// reason in `reason`. `tls` applies to tcp:// alone: a socket is never spoken to over TLS.
std::optional<Endpoint> ParseEndpoint(std::string_view host, std::string& reason,
                                      const std::optional<net::ClientTls>& tls = std::nullopt);

}  // namespace engine
