// Actions of the node commands: add, list, delete.
#pragma once

#include "cli/command.h"

namespace commands {

void NodeAdd(const cli::Context& flags);
void NodeList(const cli::Context& flags);
void NodeDelete(const cli::Context& flags);

}  // namespace commands
