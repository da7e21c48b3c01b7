// Stand-in action for commands this build does not carry yet: says so and fails.
#pragma once

#include <string>

#include "cli/command.h"

namespace commands {

cli::Action Pending(std::string command_line);

}  // namespace commands
