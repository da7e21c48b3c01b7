// Running the current folder's function locally: `function start`, `function logs` and
// `function stop`.
#pragma once

#include <string>

#include "cli/command.h"

namespace commands {

void FunctionStart(const cli::Context& flags);
void FunctionLogs(const cli::Context& flags);
void FunctionStop(const cli::Context& flags);

// The current function's local container name, from the loaded record.
std::string FunctionContainerName();

}  // namespace commands
