// Line output, prompts and the usage-error value shared by every command.
#pragma once

#include <string>
#include <string_view>

namespace console {

// Writes `line` and a newline on standard output.
void Println(std::string_view line);
// Writes `text` alone, for a line put together from pieces too long to join first.
void Print(std::string_view text);

// A message with exit status 1 that the command-line parser prints on standard error.
struct UsageError {
    std::string message;
    int status = 1;
};
UsageError PrintError(std::string_view message);

// Prints `prompt` without a newline and returns the next line of standard input without its
// line ending. End of input, a read failure, or a line longer than 65,536 bytes with its ending
// give an empty text. Blanks are kept.
std::string ScanInput(std::string_view prompt);

}  // namespace console
