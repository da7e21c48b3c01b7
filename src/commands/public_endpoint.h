// Actions of `function public` and its subcommands `list` and `delete`.
#pragma once

#include "cli/command.h"

namespace commands {

void FunctionPublic(const cli::Context& flags);
void FunctionPublicList(const cli::Context& flags);
void FunctionPublicDelete(const cli::Context& flags);

}  // namespace commands
