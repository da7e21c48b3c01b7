// The application record: every command, alias and flag, wired to its action.
#pragma once

#include <string>

#include "cli/command.h"

namespace commands {

cli::App BuildApp(const std::string& version);

}  // namespace commands
