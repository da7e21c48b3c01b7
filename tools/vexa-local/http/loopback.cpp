/*
 * Judges addresses and Host values by their text, without resolving a name. HasLoopbackHost gives
 * the Host values of a request to IsLoopbackHost, which takes off brackets and port and passes
 * what is left to IsLoopbackAddress.
 */
#include "http/loopback.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace local::loopback {
namespace {

bool IsPort(std::string_view text) {
    return !text.empty() && text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool IsLoopbackHost(std::string_view host) {
    std::string_view name = host;
    if (host.starts_with('[')) {
        auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        // For "[::1]:3100", close is 4, so name is "::1" and rest is ":3100".
        name = host.substr(1, close - 1);
        auto rest = host.substr(close + 1);
        if (!rest.empty() && !(rest.front() == ':' && IsPort(rest.substr(1)))) return false;
        return name.find(':') != std::string_view::npos && IsLoopbackAddress(std::string(name));
    }
    if (auto colon = host.find(':'); colon != std::string_view::npos) {
        // A bare "::1" ends here: it splits at its first colon, and ":1" is not a port.
        if (!IsPort(host.substr(colon + 1))) return false;
        name = host.substr(0, colon);
    }
    return http::EqualsIgnoreCase(name, "localhost") ||
           (name.find(':') == std::string_view::npos && IsLoopbackAddress(std::string(name)));
}

bool HasLoopbackHost(const http::Request& request, MissingHost missing) {
    bool seen = false;
    for (const auto& header : request.headers) {
        if (!http::EqualsIgnoreCase(header.name, "Host")) continue;
        // One foreign Host is enough to refuse, even next to a good one.
        if (!IsLoopbackHost(header.value)) return false;
        seen = true;
    }
    return seen || missing == MissingHost::Allow;
}

}  // namespace local::loopback
