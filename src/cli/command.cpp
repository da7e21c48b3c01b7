#include "cli/command.h"

namespace cli {

const std::vector<Command>& Subcommands(const Command& command) {
    if (command.make_subcommands != nullptr && command.subcommands.empty()) {
        command.subcommands = command.make_subcommands();
    }
    return command.subcommands;
}

const std::vector<Flag>& Flags(const Command& command) {
    if (command.make_flags != nullptr && command.flags.empty())
        command.flags = command.make_flags();
    return command.flags;
}

}  // namespace cli
