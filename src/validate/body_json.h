// Re-encoding of a request body: the accepted JSON object in one canonical compact form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace validate {

// The object (or null) written again: members sorted by key bytes, no blanks, numbers as
// doubles in their shortest form, and <, >, &, U+2028 and U+2029 escaped. Nothing when the text
// is not a JSON object or null. Invalid UTF-8 and lone surrogate escapes become U+FFFD.
std::optional<std::string> ReencodeBody(std::string_view text);

// A double the way the body is written: plain decimals between 1e-6 and 1e21, exponent form
// outside that range.
std::string FormatNumber(double value);

}  // namespace validate
