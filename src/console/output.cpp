#include "console/output.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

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

std::string ScanInput(std::string_view prompt) {
    std::fwrite(prompt.data(), 1, prompt.size(), stdout);
    std::fflush(stdout);

    char* raw = nullptr;
    size_t capacity = 0;
    const ssize_t length = getline(&raw, &capacity, stdin);
    std::unique_ptr<char, decltype(&std::free)> owner(raw, &std::free);
    if (length <= 0 || static_cast<size_t>(length) > kMaxLine) return "";

    std::string line(raw, static_cast<size_t>(length));
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return line;
}

}  // namespace console
