// fix (hidden): repairs the machine's build set-up.
#pragma once

#include "cli/command.h"

namespace commands {

void Fix(const cli::Context& flags);

}  // namespace commands
