// Actions that show and change functions that already exist: `function list`,
// `function edit` and `function capabilities`.
#pragma once

#include "cli/command.h"

namespace commands {

void FunctionList(const cli::Context& flags);
void FunctionEdit(const cli::Context& flags);
void FunctionCapabilities(const cli::Context& flags);

}  // namespace commands
