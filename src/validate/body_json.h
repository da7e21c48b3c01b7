// Re-encoding of a request body: the accepted JSON object in one canonical compact form, written
// in one pass over the input so that a large body costs little more than its re-encoded self.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace validate {

// The object (or null) written again: members sorted by key bytes (the last of repeated keys
// kept), no blanks, numbers as doubles in their shortest form, and <, >, &, U+2028 and U+2029
// escaped. Nothing when the text is not a JSON object or null. Invalid UTF-8 and lone surrogate
// escapes become U+FFFD.
std::optional<std::string> ReencodeBody(std::string_view text);

enum class BodyStatus { Encoded, Empty, Invalid, Unreadable };

struct FileBody {
    BodyStatus status = BodyStatus::Invalid;
    std::string json;  // when Encoded
};

// The same for a body read from an open file, piece by piece: an empty file is an empty body.
FileBody ReencodeBodyFile(int fd);

// A double the way the body is written: plain decimals between 1e-6 and 1e21, exponent form
// outside that range.
std::string FormatNumber(double value);

}  // namespace validate
