#pragma once
// The node agent a machine runs so that it can be attached as a node: it answers its
// registration request with the node's identifier, and the platform remembers that identifier.
#include <cstddef>

#include "http/message.h"
#include "store/state.h"

namespace local::agent {

inline constexpr int kPort = 47336;
// Identifiers the platform remembers; each request makes one, so they must not pile up.
inline constexpr std::size_t kMaxNodes = 256;

http::Response Handle(store::Store& store, const http::Request& request);

}  // namespace local::agent
