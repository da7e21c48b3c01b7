/*
 * Routes line output by one shared mode: Lines sends it straight to standard output, Document
 * gathers it in `held` until ReleaseHeld writes it to standard error. SetOutput discards what is
 * held, so it belongs before the first line is printed. ScanInput asks only in Lines mode.
 */
#include "console/output.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/exit.h"

namespace console {
namespace {

constexpr size_t kMaxLine = 65536;

Output current = Output::Lines;
std::string held;

}  // namespace

void SetOutput(Output output) {
    current = output;
    std::string().swap(held);  // lines held for another output are not this one's
}

Output CurrentOutput() {
    return current;
}

void PrintDocument(std::string_view document) {
    std::fwrite(document.data(), 1, document.size(), stdout);
    std::fputc('\n', stdout);
}

void ReleaseHeld() {
    if (held.empty()) return;
    std::fflush(stdout);
    std::fwrite(held.data(), 1, held.size(), stderr);
    // The swap frees the buffer and leaves nothing to write, so a second call on the same failure
    // path prints no line twice.
    std::string().swap(held);
}

void Println(std::string_view line) {
    if (current == Output::Document) {
        held.append(line).push_back('\n');
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void Print(std::string_view text) {
    if (current == Output::Document) {
        held.append(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void NotAsked(std::string_view flag) {
    PrintExitError("🚩 Nothing is asked with --json: give --" + std::string(flag));
}

UsageError PrintError(std::string_view message) {
    return UsageError{std::string(message), 1};
}

std::string ScanInput(std::string_view prompt, std::string_view flag, std::string_view too_long) {
    if (current == Output::Document) NotAsked(flag);
    std::fwrite(prompt.data(), 1, prompt.size(), stdout);
    std::fflush(stdout);

    // Reads no further than the limit: a longer line is refused whatever its length.
    std::string line;
    int c;
    while ((c = getc_unlocked(stdin)) != EOF) {
        line += static_cast<char>(c);
        // The newline counts: 65,535 bytes and a newline pass, 65,536 bytes and a newline do not.
        if (line.size() > kMaxLine) PrintExitError(too_long);
        if (c == '\n') break;
    }
    // Strips one ending, so "a\r\n" gives "a"; a '\r' that ends the input without a newline stays.
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return line;
}

}  // namespace console
