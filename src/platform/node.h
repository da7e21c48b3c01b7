// The account's compute nodes, and the node agent that names a machine on the local network.
#pragma once

#include <string>

namespace platform {

enum class External { No, Yes };

// Attaches a node. With External::No `node` is an IPv4 address whose agent is asked for the
// node's ID; with External::Yes it is the ID itself.
void AssignNode(const std::string& node, const std::string& description, External external);

void DeleteNode(const std::string& hash);

// Prints the account's nodes, or ends the process with a hint when it has none.
void ListNodes();

// The marker of a node's state in the list.
std::string isAvailable(bool available);

}  // namespace platform
