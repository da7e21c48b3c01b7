// The bash completion script: a completion function for `complete -F`, its data generated from
// the command tree.
#pragma once

#include <string>

#include "cli/command.h"

namespace docgen {

std::string BashCompletion(const cli::App& app);

}  // namespace docgen
