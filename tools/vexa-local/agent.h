#pragma once
// The node agent a machine runs so that it can be attached as a node: it answers its
// registration request with the node's identifier, and the platform remembers that identifier.
#include "http_message.h"
#include "store.h"

namespace local::agent {

inline constexpr int kPort = 47336;

http::Response Handle(store::Store& store, const http::Request& request);

}  // namespace local::agent
