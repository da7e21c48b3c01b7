#include "console/colour.h"

#include <fmt/format.h>

namespace console {
namespace {

bool colour_on = false;  // nothing is coloured before the console-mode hook runs
constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

void PrintConfig(Colouring colouring) {
    colour_on = colouring == Colouring::On;
}

bool ColourOn() {
    return colour_on;
}

std::string Paint(Colour colour, std::string_view text) {
    if (!colour_on) return std::string(text);
    const std::string start = fmt::format("\x1b[{}m", static_cast<int>(colour));
    std::string out = start;
    out.reserve(text.size() + 16);
    size_t pos = 0;
    while (true) {
        const size_t reset = text.find(kReset, pos);
        if (reset == std::string_view::npos) break;
        // Copies through the inner reset, then reopens the outer colour: a reset ends every
        // attribute, so words after a Yellow part inside Bold would otherwise print plain.
        out.append(text.substr(pos, reset - pos)).append(kReset).append(start);
        pos = reset + kReset.size();
    }
    out.append(text.substr(pos)).append(kReset);
    return out;
}

}  // namespace console
