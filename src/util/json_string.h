// JSON string literals written the way the platform's own clients write them.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace util {

// Which control characters get a two-character escape; the others are written as "\u00xx".
// Request bodies built field by field know only tab and line ends; a body the user gave is
// written again with backspace and form feed as "\b" and "\f" too.
enum class ShortEscapes { TabAndLineEnds, AlsoBackspaceAndFormFeed };

// Appends `text` as a quoted JSON string. "<", ">" and "&" are escaped so that the text stays
// inert when pasted into HTML, U+2028 and U+2029 because they end lines in JavaScript, and each
// byte that is not part of well-formed UTF-8 becomes U+FFFD.
void AppendJsonString(std::string& out, std::string_view text,
                      ShortEscapes short_escapes = ShortEscapes::TabAndLineEnds);

// The same without the quotes: the inside of a string literal, for a writer that builds one
// piece by piece.
void AppendJsonEscaped(std::string& out, std::string_view text,
                       ShortEscapes short_escapes = ShortEscapes::TabAndLineEnds);

// True for the bytes that stand for themselves inside a string literal: printable ASCII other
// than the quote, the backslash, "<", ">" and "&".
inline constexpr std::array<bool, 256> kJsonPlainBytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) {
        plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    }
    return plain;
}();
constexpr bool IsJsonPlain(unsigned char c) {
    return kJsonPlainBytes[c];
}

}  // namespace util
