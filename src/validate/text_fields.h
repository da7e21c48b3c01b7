// The name and the description of a function: each taken from its flag or a prompt, and the
// rules they keep.
#pragma once

#include <string>
#include <string_view>

#include "cli/command.h"

namespace validate {

std::string IsNameValid(const cli::Context& flags);
std::string IsDescriptionValid(const cli::Context& flags);

// One or more ASCII letters or digits.
bool IsAlphanumeric(std::string_view text);

// Empty, or at most 256 characters from space to tilde.
bool IsPrintableDescription(std::string_view text);

}  // namespace validate
