// Small text helpers shared by the validators and actions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace console {

// Full Unicode case mapping under the rules for English ("ß" upper-cases to "SS"). Bytes that
// are not valid UTF-8 are kept as they are.
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);

// True when one element equals `text` byte for byte.
bool FindElement(const std::vector<std::string>& list, std::string_view text);

// True when `text` has length zero; blanks are not empty.
inline bool IsEmpty(std::string_view text) {
    return text.empty();
}

}  // namespace console
