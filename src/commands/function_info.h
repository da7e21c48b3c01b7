// `function info` and `function delete`: the two function commands that also look at the
// function's local container.
#pragma once

#include "cli/command.h"

namespace commands {

void FunctionInfo(const cli::Context& flags);
void FunctionDelete(const cli::Context& flags);

}  // namespace commands
