// Which function a command works on: the one named by --id, or the one of the current folder.
#pragma once

#include <string>

#include "cli/command.h"

namespace commands {

// The validated --id when given, otherwise the ID in .vxfunction of the current folder.
std::string TargetFunctionId(const cli::Context& flags);

}  // namespace commands
