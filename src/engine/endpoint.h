// Where the Docker engine listens, as the docker command's context names it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine {

struct Endpoint {
    std::string socket_path;  // set for unix://; requests then go through this socket
    std::string base_url;     // "http://localhost" for a socket, "http://HOST:PORT" for tcp://
};

// The endpoint of "unix:///path" or "tcp://host:port"; nothing for any other text, with the
// reason in `reason`.
std::optional<Endpoint> ParseEndpoint(std::string_view host, std::string& reason);

}  // namespace engine
