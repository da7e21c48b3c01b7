// The query a task sends, from --query or a prompt, and how it is decoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"

namespace validate {

// The query to send: empty, or "?" followed by the decoded query.
std::string IsQueryValid(const cli::Context& flags);

// Decodes a query string: "%XX" becomes the byte, "+" a space. Nothing for a bad escape.
std::optional<std::string> UnescapeQuery(std::string_view text);

}  // namespace validate
