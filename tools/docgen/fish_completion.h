// The fish completions (vendor_completions.d/vxcli.fish): one `complete` line per command and
// flag, guarded by the command path the words before the cursor select.
#pragma once

#include <string>

#include "cli/command.h"

namespace docgen {

std::string FishCompletion(const cli::App& app);

}  // namespace docgen
