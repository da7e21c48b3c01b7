// Action of `vxcli update`: tells whether a newer release exists; installs nothing.
#pragma once

#include "cli/command.h"

namespace commands {

void Update(const cli::Context& flags);

}  // namespace commands
