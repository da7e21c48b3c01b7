// The account's compute nodes, and the node agent that names a machine on the local network.
#pragma once

#include <string>

#include "platform/reply_json.h"

namespace platform {

enum class External { No, Yes };

// Attaches a node. With External::No `node` is an IPv4 address whose agent is asked for the
// node's ID; with External::Yes it is the ID itself. Returns the node's ID.
std::string AssignNode(const std::string& node, const std::string& description, External external);

void DeleteNode(const std::string& hash);

// The first page (20) of the account's nodes ("hash", "available", "description") and their
// total.
ListReply ListNodes();

}  // namespace platform
