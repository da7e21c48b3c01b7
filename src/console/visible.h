// The one rule for printing text that comes from outside (the platform, the engine, a builder,
// the analysis service, files a user can edit): control characters would otherwise reach the
// terminal as commands (clearing the screen, writing the clipboard, forging a line).
#pragma once

#include <string>
#include <string_view>

namespace console {

// Whether a text printed over several lines keeps its line ends (and tabs, which only move the
// cursor forward on the same line) or is shown as the one line it is printed on.
enum class LineEnds { Escape, Keep };

// `text` with C0 controls, DEL and C1 controls written visibly: "\x1b", "\x7f", "\u009b", and
// the characters that reorder or break a line (bidirectional overrides and isolates, U+2028 and
// U+2029) as "\u202e".
// Bytes that are not UTF-8 are written as "\xNN" too, since terminals may read a lone C1 byte
// as a control. Everything else is kept as it is.
std::string Visible(std::string_view text, LineEnds line_ends = LineEnds::Escape);

// Writes Visible(text) on standard output in pieces, wrapped the way `paint` wraps a text
// (Bold, Cyan...), without building the whole escaped text: a field may be nearly as long as
// the reply it came in, and its escaped form several times longer.
using Painter = std::string (*)(std::string_view);
void PrintVisible(std::string_view text, Painter paint = nullptr);

}  // namespace console
