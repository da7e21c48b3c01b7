// function deploy: build the current function for its architectures, publish, register.
#pragma once

#include "cli/command.h"

namespace commands {

void FunctionDeploy(const cli::Context& flags);

}  // namespace commands
