// Turns an error reply of the platform into a short explanation and ends the process.
#pragma once

#include <string_view>

namespace platform {

[[noreturn]] void HTTPError(std::string_view body);

}  // namespace platform
