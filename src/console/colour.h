// The colourizer: wraps values in ANSI colour sequences when colour is on.
#pragma once

#include <string>
#include <string_view>

namespace console {

enum class Colour {
    BrightCyan = 96,
    BrightRed = 91,
    BrightGreen = 92,
    BrightYellow = 93,
    Bold = 1,
    BrightBlue = 94
};

enum class Colouring { Off, On };

// Turns colour on or off for the rest of the process. Called once, before any action runs.
void PrintConfig(Colouring colouring);

// Whether colour is on.
bool ColourOn();

// `text` wrapped in the colour's sequence and a reset, or unchanged when colour is off. A
// coloured text may hold coloured parts: after each inner reset the outer colour resumes.
std::string Paint(Colour colour, std::string_view text);

// The colours by name. clang-format off: one line each reads as the table it is.
// clang-format off
inline std::string Cyan(std::string_view text) { return Paint(Colour::BrightCyan, text); }
inline std::string Red(std::string_view text) { return Paint(Colour::BrightRed, text); }
inline std::string Green(std::string_view text) { return Paint(Colour::BrightGreen, text); }
inline std::string Yellow(std::string_view text) { return Paint(Colour::BrightYellow, text); }
inline std::string Bold(std::string_view text) { return Paint(Colour::Bold, text); }
inline std::string Blue(std::string_view text) { return Paint(Colour::BrightBlue, text); }
// clang-format on

}  // namespace console
