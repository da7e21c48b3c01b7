// The six languages of the template store and how a function folder's language is recognised.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace templates {

struct Language {
    std::string_view code;     // the handler file's extension, kept in the function's record
    std::string_view name;     // offered by the language selector
    std::string_view title;    // listed by `function lang`
    std::string_view version;  // of the runtime, listed by `function lang`
    int listed_at;             // place in the `function lang` listing
};

// In the order the language selector offers them.
inline constexpr std::array<Language, 6> kLanguageTable = {{
    {"go", "Go Lang", "GOLANG", "1.24", 0},
    {"js", "Javascript", "NODEJS", "18", 2},
    {"py", "Python", "PYTHON", "3.12", 1},
    {"cs", "C#", "CSHARP", "6", 3},
    {"rb", "Ruby", "RUBY", "2.7.5", 4},
    {"rs", "Rust", "RUST", "1.78", 5},
}};

// The codes alone, in the selector's order.
inline constexpr std::array<std::string_view, kLanguageTable.size()> kLanguages = [] {
    std::array<std::string_view, kLanguageTable.size()> codes{};
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = kLanguageTable[i].code;
    return codes;
}();

bool IsLanguage(std::string_view code);

// The language code of the function in `folder`, taken from the extension of its handler file.
// Ends the process with "🔍 Unable to obtain a handler file" when there is none and with
// "😕 Handler language not supported" when the extension is not a language code.
std::string GetExtension(const std::string& folder);

}  // namespace templates
