// Reading the API key at login.
#pragma once

#include <string>

#include "cli/command.h"

namespace validate {

// The key from --key (echoed masked) or a prompt; ends the process unless it reads as a UUID.
std::string IsAPIKeyValid(const cli::Context& flags);

// The key with every character but the last four shown as "*".
std::string MaskKey(const std::string& key);

}  // namespace validate
