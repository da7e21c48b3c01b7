/*
 * Pulls one text member out of a JSON record, where malformed input does not throw but parses to a
 * non-object and so fails the same way as an array or a number.
 */
#include "release/record.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace release {
namespace {

constexpr std::string_view kMember = "vxcli";

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Members are matched the way the platform's replies are: exactly, else without regard to case.
const nlohmann::json* Member(const nlohmann::json& object) {
    if (auto it = object.find(kMember); it != object.end()) return &*it;
    // Keys are visited in sorted order, so of "VXCLI" and "Vxcli" the first wins.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (SameIgnoringCase(it.key(), kMember)) return &*it;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> DecodeRecord(std::string_view content) {
    const auto record = nlohmann::json::parse(content, nullptr, /*allow_exceptions=*/false);
    if (!record.is_object()) return std::nullopt;
    const nlohmann::json* latest = Member(record);
    // A missing or null member gives an empty string, not a failure; a number or object here does
    // fail.
    if (latest == nullptr || latest->is_null()) return std::string();
    if (!latest->is_string()) return std::nullopt;
    return latest->get<std::string>();
}

}  // namespace release
