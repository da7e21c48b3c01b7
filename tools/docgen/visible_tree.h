// What a user can see of the command tree: the commands, aliases and flags that help lists,
// which is exactly what completion offers and the manual page describes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace docgen {

struct VisibleCommand {
    std::vector<std::string> path;  // command names below the program, e.g. {"function", "init"}
    const cli::Command* command;
};

// Every visible command, depth first in help order. Hidden commands hide their subcommands too.
std::vector<VisibleCommand> VisibleCommands(const cli::App& app);

// The visible subcommands of a command or of the top level, in help order.
std::vector<const cli::Command*> VisibleChildren(const std::vector<cli::Command>& commands);

// A command's visible flags followed by the parser's own --help.
std::vector<cli::Flag> VisibleFlags(const cli::Command& command);

// The visible global flags followed by the parser's own --help and --version.
std::vector<cli::Flag> VisibleGlobalFlags(const cli::App& app);

// The words a user types for a flag: "--name", then each alias with one dash ("-n", "-nf").
std::vector<std::string> FlagWords(const cli::Flag& flag);

bool TakesValue(const cli::Flag& flag);

// The values worth offering after a flag: the language codes after --lang, otherwise none.
std::vector<std::string> FlagValues(const cli::Flag& flag);

// One command path as a completion script sees it.
struct Level {
    std::string key;  // command names joined by spaces, "" for the top level
    std::vector<cli::Flag> flags;
    const std::vector<cli::Command>* children;
};

// The top level followed by every visible command, in help order.
std::vector<Level> Levels(const cli::App& app);

// Words joined by `separator`.
std::string Join(const std::vector<std::string>& words, std::string_view separator);

}  // namespace docgen
