// The progress of a buildx build read from its standard error: every line kept as the build
// log, and a bar moved by the step counters ("12/20]") the lines carry.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/progress_bar.h"

namespace engine {

// The first step counter of `line`: digits, "/", digits, "]"; nothing when there is none.
std::optional<std::string_view> FindStepCounter(std::string_view line);

class BuildProgress {
  public:
    // `platforms` multiplies the first counter's total into the bar's maximum.
    BuildProgress(int64_t platforms, std::string description, std::FILE* out = stdout);

    // Takes the next bytes of the stream; lines may be split anywhere between two calls.
    void Feed(std::string_view bytes);
    // The stream ended: a last unterminated line counts, and a drawn bar completes.
    void Finish();

    // Every line so far, each followed by "\n".
    const std::string& Log() const { return log_; }
    std::string TakeLog() { return std::move(log_); }
    // The bar once a counter made one.
    const console::ProgressBar* Bar() const { return bar_.get(); }

  private:
    void Line(std::string_view line);

    int64_t platforms_;
    std::string description_;
    std::FILE* out_;
    std::string log_;
    size_t line_start_ = 0;  // where the unfinished line begins in log_
    std::unique_ptr<console::ProgressBar> bar_;
};

}  // namespace engine
