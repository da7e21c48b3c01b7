#pragma once
// The platform's image registry, as vexa-local plays it: a gate in front of a real registry (a
// docker-registry on loopback, given with --registry). Requests under /v2/ need an access token
// as their bearer credential and may only touch repositories named after the caller's own
// functions. Every request reaches the real registry through the gate, blobs and uploads too, and
// every address a client is given points at the gate: the real registry is meant to answer the
// gate alone, which it does when it asks for credentials that only the gate holds
// (--registry-credentials).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.h"
#include "store/state.h"

namespace local::registry {

struct Backend {
    std::string url;          // "http://host:port"; empty: no registry
    std::string credentials;  // "user:password" the gate signs in with; empty: none
};

// Answers a request under /v2/, or nullopt for other paths.
std::optional<http::Response> Handle(store::Store& store, const Backend& backend,
                                     const http::Request& request);

// Whether the real registry answers for repository:tag (a HEAD of its manifest).
bool HoldsTag(const Backend& backend, const std::string& repository, const std::string& tag);

// What the real registry says to a request without credentials: Open when it answers it,
// Closed when it asks for credentials, Unknown when it cannot be asked now.
enum class Access { Open, Closed, Unknown };
Access AnonymousAccess(const std::string& url);

// Upload bodies (PATCH, PUT, POST under /v2/) may take this share of the bytes in flight; other
// requests keep the server's usual limit.
std::size_t MaxBodyBytes(const http::Request& request, std::size_t usual, std::size_t inFlight);

// The value of the Docker engine's X-Registry-Auth header for pulls with these credentials.
std::string EngineAuth(const Backend& backend);

// Whether every segment of a /v2/ path is a plain name: a repository, "manifests", a tag, a
// digest, an upload's identifier. The path is forwarded as it is and the client library resolves
// dot segments, so "/v2/mine/../theirs/..." would reach a repository the gate never checked;
// escapes are refused too, because the registry decodes what the gate would not.
bool IsPlainPath(std::string_view path);

// Whether `url` is a usable --registry value: "http://" and a loopback host with a port.
bool IsBackendValid(const std::string& url);

}  // namespace local::registry
