// Trimming white space off both ends of a text.
#pragma once

#include <string_view>

namespace util {

// `text` without the spaces, tabs, line ends, vertical tabs and form feeds around it.
std::string_view Trim(std::string_view text);

}  // namespace util
