// The time limit the platform holds for a function.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The function's time limit in seconds; 0 when the reply does not say.
int64_t GetTimeout(const std::string& function_id);

}  // namespace platform
