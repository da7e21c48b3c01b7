// JSON string literals written the way the platform's own clients write them.
#pragma once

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

}  // namespace util
