#include "engine/endpoint.h"

#include <algorithm>

namespace engine {
namespace {

bool HasControlOrBlank(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

// `host` in double quotes, then `tail`. Built by appending: GCC 12 warns (-Wrestrict, wrongly)
// about a literal added to a temporary string.
std::string QuotedHost(std::string_view host, std::string_view tail) {
    std::string text = "\"";
    text.append(host).append("\"").append(tail);
    return text;
}

}  // namespace

std::optional<Endpoint> ParseEndpoint(std::string_view host, std::string& reason,
                                      const std::optional<net::ClientTls>& tls) {
    if (host.empty()) {
        reason = "the current docker context names no engine endpoint";
        return std::nullopt;
    }
    const size_t scheme_end = host.find("://");
    if (scheme_end == std::string_view::npos) {
        reason = QuotedHost(host, " is not an engine address");
        return std::nullopt;
    }
    const std::string_view scheme = host.substr(0, scheme_end);
    const std::string_view rest = host.substr(scheme_end + 3);
    if (scheme == "unix") {
        // A NUL would silently shorten the path given to the socket call.
        if (rest.empty() || rest.find('\0') != std::string_view::npos) {
            reason = "the engine socket path is empty or damaged";
            return std::nullopt;
        }
        return Endpoint{std::string(rest), "http://localhost", std::nullopt};
    }
    if (scheme == "tcp") {
        std::string_view authority = rest;
        if (!authority.empty() && authority.back() == '/') authority.remove_suffix(1);
        // Only a plain host and port: anything more would let the context change the requests'
        // paths or reach another service by way of credentials or a query.
        if (authority.empty() || HasControlOrBlank(authority) ||
            authority.find_first_of("/?#@\\") != std::string_view::npos) {
            reason = QuotedHost(host, " is not a usable engine address");
            return std::nullopt;
        }
        std::string address(authority);
        // The docker command's own default ports for a tcp:// address without one.
        if (address.find(':') == std::string::npos || address.back() == ']') {
            address += tls ? ":2376" : ":2375";
        }
        return Endpoint{"", (tls ? "https://" : "http://") + address, tls};
    }
    if (scheme == "ssh") {
        // The docker command reaches such an engine through an ssh process of its own, which is
        // not a connection this program can make.
        reason = QuotedHost(host,
                            ": engines reached over ssh:// are not supported; use a "
                            "tcp:// or unix:// address (DOCKER_HOST)");
        return std::nullopt;
    }
    reason = "engine addresses of the kind \"" + std::string(scheme) + "://\" are not supported";
    return std::nullopt;
}

}  // namespace engine
