// Actions of the function commands that work with the deployed function: invoke, result,
// tasks, builds, metrics.
#pragma once

#include "cli/command.h"

namespace commands {

void FunctionInvoke(const cli::Context& flags);
void FunctionResult(const cli::Context& flags);
void FunctionTasks(const cli::Context& flags);
void FunctionBuilds(const cli::Context& flags);
void FunctionMetrics(const cli::Context& flags);

}  // namespace commands
