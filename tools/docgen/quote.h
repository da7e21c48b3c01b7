// Quoting for the languages the generated files are written in.
#pragma once

#include <string>
#include <string_view>

namespace docgen {

// A POSIX single-quoted word, read the same by bash and zsh.
std::string ShellQuote(std::string_view text);

// A fish single-quoted word.
std::string FishQuote(std::string_view text);

// Text inside the brackets of a zsh _arguments option spec, or a _describe item's name, where
// brackets, colons and backslashes are special.
std::string ZshSpecEscape(std::string_view text);

// Running text of a manual page: backslashes, dashes and control lines made literal.
std::string RoffEscape(std::string_view text);

// An identifier made of letters, digits and underscores, for names of shell functions.
std::string Identifier(std::string_view text);

}  // namespace docgen
