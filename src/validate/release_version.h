// The form check of the release number a user may give `vxcli update` instead of asking the
// store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"

namespace validate {

// Whether `text` begins with digits, ".", digits, "." and a digit; anything may follow, so a
// release number with a suffix passes.
bool HasVersionForm(std::string_view text);

// The --version value of `update`, or nothing when the flag is absent. A value of another form
// ends the process with INVALID_VERSION.
std::optional<std::string> IsVersionFlagValid(const cli::Context& flags);

}  // namespace validate
