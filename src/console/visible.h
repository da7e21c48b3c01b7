// Texts the platform sends, made safe to print as fields: control characters would otherwise
// reach the terminal as commands (clearing the screen, writing the clipboard, hiding a link).
#pragma once

#include <string>
#include <string_view>

namespace console {

// `text` with C0 controls, DEL and C1 controls written visibly: "\x1b", "\x7f", "\u009b".
// Bytes that are not UTF-8 are written as "\xNN" too, since terminals may read a lone C1 byte
// as a control. Everything else is kept as it is.
std::string Visible(std::string_view text);

// Writes Visible(text) on standard output in pieces, wrapped the way `paint` wraps a text
// (Bold, Cyan...), without building the whole escaped text: a field may be nearly as long as
// the reply it came in, and its escaped form several times longer.
using Painter = std::string (*)(std::string_view);
void PrintVisible(std::string_view text, Painter paint = nullptr);

}  // namespace console
