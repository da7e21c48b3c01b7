// Help screens: the application's and each command's. Hidden commands and flags never appear.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace cli {

std::string AppHelp(const App& app);

// `path` is the full command name, e.g. {"vxcli", "function", "init"}.
std::string CommandHelp(const Command& command, const std::vector<std::string>& path);

// The parser's own flags.
Flag HelpFlag();
Flag VersionFlag();

// Whose flag a help line describes: a command's, or the parser's own (--help, --version).
enum class FlagOwner { Command, Parser };

// The default a help line shows for `flag`: its own shown default, else, for a command's flags,
// false or 0 as the kind gives; empty when there is none to show. The manual page shows the same.
std::string_view ShownDefault(const Flag& flag, FlagOwner owner);

}  // namespace cli
