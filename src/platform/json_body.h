// Compact JSON request bodies with the members in the order given, written the way the
// platform's own clients write them: "<", ">" and "&" escaped, invalid UTF-8 replaced.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

using JsonValue = std::variant<std::string, int64_t, bool, std::vector<std::string>>;

using JsonMember = std::pair<std::string_view, JsonValue>;

std::string JsonBody(std::span<const JsonMember> members);
inline std::string JsonBody(std::initializer_list<JsonMember> members) {
    return JsonBody(std::span<const JsonMember>(members.begin(), members.size()));
}

}  // namespace platform
