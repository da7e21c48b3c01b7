// Line output, prompts and the usage-error value shared by every command.
#pragma once

#include <string>
#include <string_view>

namespace console {

// Where a command's lines go. With Output::Document standard output holds one JSON document and
// nothing else: lines are held back and written on standard error only if the command fails,
// so a failure reads there as it always does. Prompts refuse to ask.
enum class Output { Lines, Document };
void SetOutput(Output output);
Output CurrentOutput();

// Writes `document` and a newline on standard output, whatever the output.
void PrintDocument(std::string_view document);

// Writes the lines held back so far on standard error, once. Every failure path calls it.
void ReleaseHeld();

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
// line ending. End of input or a read failure give an empty text; blanks are kept. A line longer
// than 65,536 bytes with its ending is never cut or dropped: the process ends with `too_long`.
// With Output::Document nothing is asked: the process ends with NotAsked(flag).
inline constexpr std::string_view kAnswerTooLong =
    "📏 The answer is longer than 65,536 bytes, please enter a shorter one";
std::string ScanInput(std::string_view prompt, std::string_view flag,
                      std::string_view too_long = kAnswerTooLong);

// Ends the process because the value of --`flag` would have to be asked for.
[[noreturn]] void NotAsked(std::string_view flag);

}  // namespace console
