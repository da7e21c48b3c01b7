/*
 * Makes an action that ignores its flags and ends with an error naming the given command line.
 */
#include "commands/pending.h"

#include <utility>

#include "console/exit.h"

namespace commands {

cli::Action Pending(std::string command_line) {
    return [command_line = std::move(command_line)](const cli::Context&) {
        console::PrintExitError("🚧 '" + command_line + "' is not available in this build yet");
    };
}

}  // namespace commands
