// Running the current folder's function locally: `function start`, `function logs` and
// `function stop`.
#pragma once

#include <string>

#include "cli/command.h"

namespace commands {

void FunctionStart(const cli::Context& flags);
void FunctionLogs(const cli::Context& flags);
void FunctionStop(const cli::Context& flags);

// What an engine that cannot be asked means to the caller: a failure, or as if no container ran
// (deleting a function needs no engine).
enum class EngineNeeded { Yes, No };

// Stops and removes the container called `name`, saying what it did; true when there was one.
bool CheckExists(const std::string& name, EngineNeeded needed = EngineNeeded::Yes);

// The current function's local container name, from the loaded record.
std::string FunctionContainerName();

}  // namespace commands
