/*
 * Narrows a view without copying, so the result is valid only while the caller's characters are.
 */
#include "util/trim.h"

namespace util {

std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    // A non-blank character exists here, so the backward search must find one.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace util
