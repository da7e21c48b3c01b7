#pragma once
// Loopback addresses and Host values. A server on loopback is meant for this machine alone; a
// web page can still reach it through a name of its own that resolves to 127.0.0.1 (DNS
// rebinding), and such a request is known by its Host.
#include <string>
#include <string_view>

#include "http/message.h"

namespace local::loopback {

// A numeric IPv4 address in 127.0.0.0/8, or ::1.
bool IsLoopbackAddress(const std::string& address);

// "localhost" or a loopback address, with an optional port ("[::1]:3100" for IPv6).
bool IsLoopbackHost(std::string_view host);

enum class MissingHost { Allow, Refuse };
// Whether every Host header of the request names loopback. Only browsers matter here, and they
// always send one, so a request without Host may be let through.
bool HasLoopbackHost(const http::Request& request, MissingHost missing);

}  // namespace local::loopback
