// The node a command is about: its ID with --external, otherwise its IP address.
#pragma once

#include <string>
#include <string_view>

#include "cli/command.h"

namespace validate {

// The node's ID with --external, otherwise its IP address.
std::string IsNodeValid(const cli::Context& flags);

// Four dotted decimal numbers 0-255 without leading zeros.
bool IsIPv4(std::string_view text);

}  // namespace validate
