// The six languages of the template store and how a function folder's language is recognised.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace templates {

inline constexpr std::array<std::string_view, 6> kLanguages = {"go", "js", "py", "cs", "rb", "rs"};

bool IsLanguage(std::string_view code);

// The language code of the function in `folder`, taken from the extension of its handler file.
// Ends the process with "🔍 Unable to obtain a handler file" when there is none and with
// "😕 Handler language not supported" when the extension is not a language code.
std::string GetExtension(const std::string& folder);

}  // namespace templates
