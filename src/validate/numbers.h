// The numeric fields: a function's capabilities and the local port, and how a typed number
// reads.
#pragma once

#include <cstdint>
#include <string_view>

#include "cli/command.h"

namespace validate {

// Whether a capability validator falls back to the stored record and the built-in default
// instead of asking when its flag is absent.
enum class Defaults { Use, None };

int64_t IsTimeoutValid(const cli::Context& flags, Defaults defaults);
int64_t IsCPUValid(const cli::Context& flags, Defaults defaults);
int64_t IsMemoryValid(const cli::Context& flags, Defaults defaults);
int64_t IsPortValid(const cli::Context& flags);

// Reads a typed integer the way the prompts do: optional sign and decimal digits; anything
// else, or a number out of range, is 0.
int64_t AnswerToInteger(std::string_view text);

// Logical processors this process may run on.
int64_t LogicalProcessors();

}  // namespace validate
