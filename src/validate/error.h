// The validation error printer shared by every validator and session check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace validate {

// Prints "\n😐 CODE → message" (the code in bright red) and the code's hint on standard output,
// then ends the process with status 1.
[[noreturn]] void validateError(std::string_view code, std::string_view message);

// validateError when `value` is empty.
void emptyError(std::string_view value, std::string_view code, std::string_view message);

// Takes the fallback when the target is 0 or empty.
inline void replaceIfEmpty(int64_t& target, int64_t fallback) {
    if (target == 0) target = fallback;
}
inline void replaceIfEmpty(std::string& target, const std::string& fallback) {
    if (target.empty()) target = fallback;
}

}  // namespace validate
