// The echo and prompt lines shared by the field validators.
#pragma once

#include <string>
#include <string_view>

namespace validate {

// Prints "label → value" with the value in bright cyan, then `suffix`.
void Echo(std::string_view label, std::string_view value, std::string_view suffix = "");

// Prints "label → " and returns the typed line; `flag` is the flag that gives the value instead.
std::string Prompt(std::string_view label, std::string_view flag);

}  // namespace validate
