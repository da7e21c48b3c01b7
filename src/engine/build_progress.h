// The progress of a buildx build read from its standard error: the lines kept as the build log
// (build_log.h: its beginning and its end), and a bar moved by the step counters ("12/20]")
// the lines carry.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/progress_bar.h"
#include "engine/build_log.h"

namespace engine {

// The first step counter of `line`: digits, "/", digits, "]"; nothing when there is none.
std::optional<std::string_view> FindStepCounter(std::string_view line);

class BuildProgress {
  public:
    // `platforms` multiplies the first counter's total into the bar's maximum; the bar is drawn
    // on `out`, and not at all when it is null (the lines are kept all the same).
    BuildProgress(int64_t platforms, std::string description, std::FILE* out = stdout);

    // Takes the next bytes of the stream; lines may be split anywhere between two calls.
    void Feed(std::string_view bytes);
    // The stream ended: a last unterminated line counts, and a drawn bar completes.
    void Finish();

    // The lines so far, each followed by "\n", with what was left out said (BuildLog).
    std::string Log() const { return log_.Text(); }
    // The bar once a counter made one.
    const console::ProgressBar* Bar() const { return bar_.get(); }

  private:
    // The unfinished line is complete: logged, and its counter moves the bar.
    void Line();
    void Count(std::optional<std::string_view> counter);

    int64_t platforms_;
    std::string description_;
    std::FILE* out_;
    BuildLog log_;
    std::string partial_;       // the unfinished line, up to BuildLog::kMaxLine
    uint64_t partial_cut_ = 0;  // bytes of it beyond that
    std::unique_ptr<console::ProgressBar> bar_;
};

}  // namespace engine
