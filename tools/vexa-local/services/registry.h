#pragma once
// The platform's image registry, as vexa-local plays it: a gate in front of a real registry (a
// docker-registry on loopback, given with --registry). Requests under /v2/ need an access token
// as their bearer credential and may only touch repositories named after the caller's own
// functions; the gate hands them to the real registry, whose upload and blob addresses then
// point at it directly, so large layers never pass through this server.
#include <optional>
#include <string>
#include <string_view>

#include "http/message.h"
#include "store/state.h"

namespace local::registry {

// Answers a request under /v2/, or nullopt for other paths. `backend` is "http://host:port".
std::optional<http::Response> Handle(store::Store& store, const std::string& backend,
                                     const http::Request& request);

// Whether the real registry answers for repository:tag (a HEAD of its manifest).
bool HoldsTag(const std::string& backend, const std::string& repository, const std::string& tag);

// Whether every segment of a /v2/ path is a plain name: a repository, "manifests", a tag, a
// digest, an upload's identifier. The path is forwarded as it is and the client library resolves
// dot segments, so "/v2/mine/../theirs/..." would reach a repository the gate never checked;
// escapes are refused too, because the registry decodes what the gate would not.
bool IsPlainPath(std::string_view path);

// Whether `url` is a usable --registry value: "http://" and a loopback host with a port.
bool IsBackendValid(const std::string& url);

}  // namespace local::registry
