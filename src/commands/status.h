// `status`: the function containers running on the local engine.
#pragma once

#include "cli/command.h"

namespace commands {

void Status(const cli::Context& flags);

}  // namespace commands
