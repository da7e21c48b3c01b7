#pragma once
// Reading JSON from strangers: nesting and the number of values are bounded before the parser
// sees the text, and each field is read with its type checked, so a bad body becomes a 400,
// never a crash, and never many times its size in memory (each value parsed costs tens of
// bytes, whatever its text: "[{},{},...]" would take twenty times its size).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/message.h"

namespace local::json_body {

struct Bounds {
    int maxDepth = 64;
    std::size_t maxValues = 10000;  // far more than any body this server takes holds
};
inline constexpr Bounds kUnbounded{64, std::numeric_limits<std::size_t>::max()};

std::optional<nlohmann::json> Parse(std::string_view text, Bounds bounds = {});

// What keeps a text from being parsed within bounds, for a reply to say; empty when nothing does
// (the text may still not be JSON).
std::string_view OutOfBounds(std::string_view text, Bounds bounds = {});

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
