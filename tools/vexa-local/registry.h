#pragma once
// The platform's image registry, as vexa-local plays it: a gate in front of a real registry (a
// docker-registry on loopback, given with --registry). Requests under /v2/ need an access token
// as their bearer credential and may only touch repositories named after the caller's own
// functions; the gate hands them to the real registry, whose upload and blob addresses then
// point at it directly, so large layers never pass through this server.
#include <optional>
#include <string>

#include "http_message.h"
#include "store.h"

namespace local::registry {

// Answers a request under /v2/, or nullopt for other paths. `backend` is "http://host:port".
std::optional<http::Response> Handle(store::Store& store, const std::string& backend,
                                     const http::Request& request);

// Whether the real registry answers for repository:tag (a HEAD of its manifest).
bool HoldsTag(const std::string& backend, const std::string& repository, const std::string& tag);

// Whether `url` is a usable --registry value: "http://" and a loopback host with a port.
bool IsBackendValid(const std::string& url);

}  // namespace local::registry
