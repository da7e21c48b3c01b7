#include "console/output.h"

#include <cstdio>
#include <cstdlib>

#include "console/exit.h"

namespace console {
namespace {

constexpr size_t kMaxLine = 65536;

}  // namespace

void Println(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void Print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

UsageError PrintError(std::string_view message) {
    return UsageError{std::string(message), 1};
}

std::string ScanInput(std::string_view prompt, std::string_view too_long) {
    std::fwrite(prompt.data(), 1, prompt.size(), stdout);
    std::fflush(stdout);

    // Reads no further than the limit: a longer line is refused whatever its length.
    std::string line;
    int c;
    while ((c = getc_unlocked(stdin)) != EOF) {
        line += static_cast<char>(c);
        if (line.size() > kMaxLine) PrintExitError(too_long);
        if (c == '\n') break;
    }
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return line;
}

}  // namespace console
