// The IDs of functions, tasks and endpoints, and the UUIDs of nodes: from their flag or a
// prompt, and the rules they keep.
#pragma once

#include <string>
#include <string_view>

#include "cli/command.h"

namespace validate {

// A 24-digit lower-case hexadecimal ID of a function, task or endpoint.
std::string IsIDValid(const cli::Context& flags);

// A lower-case version-4 UUID naming a node.
std::string IsHashValid(const cli::Context& flags);

// Exactly 24 characters from 0-9 and a-f.
bool IsFunctionId(std::string_view text);

// A version-4 UUID in lower case (variant 8, 9, a or b).
bool IsNodeId(std::string_view text);

}  // namespace validate
