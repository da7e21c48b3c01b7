// The zsh completion function (_vxcli for the fpath): one _arguments call per command.
#pragma once

#include <string>

#include "cli/command.h"

namespace docgen {

std::string ZshCompletion(const cli::App& app);

}  // namespace docgen
