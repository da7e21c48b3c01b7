#pragma once
// The query of a request target: "name=value" pairs joined by "&", percent-encoded, "+" for a
// space (as HTML forms send them).
#include <optional>
#include <string>
#include <string_view>

namespace local::http {

// The decoded value of the first pair named `name` ("" for a name without "="), or nullopt.
std::optional<std::string> QueryParam(std::string_view query, std::string_view name);

// Percent-decodes `text` and turns "+" into a space; a "%" not followed by two hex digits stays.
std::string UnescapeQuery(std::string_view text);

}  // namespace local::http
