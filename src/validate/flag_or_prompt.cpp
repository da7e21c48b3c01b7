/*
 * Gives flag values and typed answers the same look: Echo prints the finished line, while Prompt
 * leaves the value to be typed after the arrow.
 */
#include "validate/flag_or_prompt.h"

#include "console/colour.h"
#include "console/output.h"

namespace validate {

void Echo(std::string_view label, std::string_view value, std::string_view suffix) {
    std::string line(label);
    line.append(" → ").append(console::Cyan(value)).append(suffix);
    console::Println(line);
}

std::string Prompt(std::string_view label, std::string_view flag) {
    return console::ScanInput(std::string(label) + " → ", flag);
}

}  // namespace validate
