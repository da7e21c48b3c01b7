// Help screens: the application's and each command's. Hidden commands and flags never appear.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace cli {

std::string AppHelp(const App& app);

// `path` is the full command name, e.g. {"vxcli", "function", "init"}.
std::string CommandHelp(const Command& command, const std::vector<std::string>& path);

// The parser's own flags.
Flag HelpFlag();
Flag VersionFlag();

}  // namespace cli
