// Splitting a text into its separated pieces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace util {

// Every piece of `text` between separators, empty pieces included: "a,,b" gives three pieces and
// an empty text gives one empty piece.
std::vector<std::string> Split(std::string_view text, char separator);

}  // namespace util
