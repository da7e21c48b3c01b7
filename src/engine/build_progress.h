// The progress of a buildx build read from its standard error: the lines kept as the build log
// (build_log.h: its beginning and its end), and the steps the counters ("12/20]") the lines carry
// report to whoever shows them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/build_log.h"

namespace engine {

// The first step counter of `line`: digits, "/", digits, "]"; nothing when there is none.
std::optional<std::string_view> FindStepCounter(std::string_view line);

// Where a build has got to: `done` of `total` steps, the total being the first counter's times
// the platforms built for. `done` is held one short of the total until the output ends.
struct BuildSteps {
    enum class Stage { Running, Ended };
    int64_t done = 0;
    int64_t total = 0;
    Stage stage = Stage::Running;
};

// Told of every line with a step counter once a counter gave the total, and once more, with
// Stage::Ended, when the output ends. Empty: nothing is counted (the lines are kept all the same).
using StepReport = std::function<void(const BuildSteps&)>;

class BuildProgress {
  public:
    // `platforms` multiplies the first counter's total into the steps' total.
    explicit BuildProgress(int64_t platforms, StepReport report = {});

    // Takes the next bytes of the stream; lines may be split anywhere between two calls.
    void Feed(std::string_view bytes);
    // The stream ended: a last unterminated line counts, and a report that began is told.
    void Finish();

    // The lines so far, each followed by "\n", with what was left out said (BuildLog).
    std::string Log() const { return log_.Text(); }

  private:
    // The unfinished line is complete: logged, and its counter reported.
    void Line();
    void Count(std::optional<std::string_view> counter);

    int64_t platforms_;
    StepReport report_;
    BuildLog log_;
    std::string partial_;              // the unfinished line, up to BuildLog::kMaxLine
    uint64_t partial_cut_ = 0;         // bytes of it beyond that
    std::optional<BuildSteps> steps_;  // once a counter gave the total
};

}  // namespace engine
