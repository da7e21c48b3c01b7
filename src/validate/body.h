// The body a task or an endpoint call sends, from --body (text or @FILE) or a prompt.
#pragma once

#include <string>

#include "cli/command.h"

namespace validate {

// The body to send: empty, or the JSON object written again in the canonical compact form.
std::string IsBodyValid(const cli::Context& flags);

}  // namespace validate
