// The rules behind the field validators, as plain predicates and converters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace validate {

// One or more ASCII letters or digits.
bool IsAlphanumeric(std::string_view text);

// Empty, or at most 256 characters from space to tilde.
bool IsPrintableDescription(std::string_view text);

// Exactly 24 characters from 0-9 and a-f.
bool IsFunctionId(std::string_view text);

// A version-4 UUID in lower case (variant 8, 9, a or b).
bool IsNodeId(std::string_view text);

// Four dotted decimal numbers 0-255 without leading zeros.
bool IsIPv4(std::string_view text);

// Decodes a query string: "%XX" becomes the byte, "+" a space. Nothing for a bad escape.
std::optional<std::string> UnescapeQuery(std::string_view text);

// Reads a typed integer the way the prompts do: optional sign and decimal digits; anything
// else, or a number out of range, is 0.
int64_t AnswerToInteger(std::string_view text);

// Logical processors this process may run on.
int64_t LogicalProcessors();

}  // namespace validate
