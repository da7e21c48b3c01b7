// Runs a validator the way a command does: flags, typed input on standard input, and what it
// printed and how it ended.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "console/colour.h"
#include "console/exit.h"

namespace validate_test {

template <typename T>
struct Outcome {
    std::optional<T> value;     // when the validator returned
    std::optional<int> status;  // when it ended the process
    std::string out;            // standard output
};

// Flags as the parser leaves them: strings and booleans by text, integers by value.
struct FlagSet {
    std::vector<std::pair<std::string, std::string>> strings;
    std::vector<std::pair<std::string, int64_t>> integers;

    cli::Context Context() const {
        cli::Context context;
        for (const auto& [name, value] : strings) context.Set(name, value);
        for (const auto& [name, value] : integers) context.SetInteger(name, value);
        return context;
    }
};

// Standard input reads `input` (then ends) while the object lives.
class FedStdin {
  public:
    explicit FedStdin(const std::string& input) : feed_(std::tmpfile()), saved_(dup(STDIN_FILENO)) {
        std::fwrite(input.data(), 1, input.size(), feed_);
        std::rewind(feed_);
        dup2(fileno(feed_), STDIN_FILENO);
        std::clearerr(stdin);
    }
    ~FedStdin() {
        std::fflush(stdin);  // drops what stdio read ahead, so the next feed starts clean
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        std::fclose(feed_);
        std::clearerr(stdin);
    }
    FedStdin(const FedStdin&) = delete;
    FedStdin& operator=(const FedStdin&) = delete;

  private:
    FILE* feed_;
    int saved_;
};

// Runs `validator` with `input` on standard input and colour off unless asked.
template <typename Validator>
auto RunValidator(Validator validator, const std::string& input = "",
                  console::Colouring colour = console::Colouring::Off) {
    using T = decltype(validator());
    Outcome<T> outcome;
    console::PrintConfig(colour);
    FedStdin stdin_feed(input);
    testing::internal::CaptureStdout();
    try {
        outcome.value = validator();
    } catch (const console::ExitRequest& exit) {
        outcome.status = exit.status;
    }
    std::fflush(stdout);
    outcome.out = testing::internal::GetCapturedStdout();
    console::PrintConfig(console::Colouring::Off);
    return outcome;
}

// The lines validateError prints for `code` and `message`, without a hint.
inline std::string ErrorLines(const std::string& code, const std::string& message) {
    return "\n😐 " + code + " → " + message + "\n";
}

}  // namespace validate_test
