#pragma once
// Reading JSON from strangers: nesting is bounded before the recursive parser sees the text, and
// each field is read with its type checked, so a bad body becomes a 400, never a crash.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/message.h"

namespace local::json_body {

std::optional<nlohmann::json> Parse(std::string_view text, int maxDepth = 64);

// The body must be one JSON object; otherwise returns the 400 reply to send.
std::optional<http::Response> ParseObject(const std::string& body, nlohmann::json& out);

// Each reader leaves `out` empty when the key is absent and returns a 400 reply when the key is
// there with another type.
std::optional<http::Response> ReadString(const nlohmann::json& object, const char* key,
                                         std::optional<std::string>& out);
std::optional<http::Response> ReadInteger(const nlohmann::json& object, const char* key,
                                          std::optional<std::int64_t>& out);
std::optional<http::Response> ReadBool(const nlohmann::json& object, const char* key,
                                       std::optional<bool>& out);

}  // namespace local::json_body
