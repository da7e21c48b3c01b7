// Compact JSON request bodies with the members in the order given, written the way the
// platform's own clients write them: "<", ">" and "&" escaped, invalid UTF-8 replaced.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

using JsonValue = std::variant<std::string, int64_t, bool, std::vector<std::string>>;

std::string JsonBody(std::initializer_list<std::pair<std::string_view, JsonValue>> members);

}  // namespace platform
