/*
 * Checks how step counters are found in build output and turned into progress reports. A test
 * feeds output to a BuildProgress, whose callback appends to a Recorder, and compares the reports
 * after Finish, which adds the closing one. The log must come back unchanged whether or not
 * anything was counted.
 */
#include "engine/build_progress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// A match needs digits on both sides of the slash and the bracket right after them, so
// "linux/amd64" is passed over and "3/9]" is found. The result includes the bracket.
TEST(FindStepCounter, TakesTheFirstMatchOfDigitsSlashDigitsBracket) {
    struct Case {
        std::string_view line;
        std::optional<std::string_view> counter;
    } cases[] = {
        {"#5 [2/9] RUN make", "2/9]"},
        {"#5 [builder 11/11] COPY . .", "11/11]"},
        {"#7 [linux/amd64 3/9] RUN go build", "3/9]"},
        {"#8 [2/4] RUN x [3/4]", "2/4]"},
        {"#9 12/ 3] no", std::nullopt},
        {"#9 /3] no", std::nullopt},
        {"#9 3/] no", std::nullopt},
        {"#9 3/4 no bracket", std::nullopt},
        {"a/b 10/20]", "10/20]"},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(engine::FindStepCounter(c.line), c.counter) << c.line;
}

// The reports as (done, total, ended) in the order they came.
struct Reported {
    int64_t done;
    int64_t total;
    bool ended;
    bool operator==(const Reported&) const = default;
};

// The callback holds a pointer to this object, so the recorder must stay in place and outlive the
// progress that calls it.
struct Recorder {
    std::vector<Reported> seen;
    engine::StepReport Report() {
        return [this](const engine::BuildSteps& steps) {
            seen.push_back(
                {steps.done, steps.total, steps.stage == engine::BuildSteps::Stage::Ended});
        };
    }
};

// Three steps on two platforms give a total of 6. A last step seen is still reported as 1 of 2,
// since only Finish may report completion. With 3 platforms, 4611686018427387904 steps would
// overflow int64_t, so nothing is reported.
TEST(BuildProgress, ReportsEachCountedLineHeldOneShortThenTheEnd) {
    const struct {
        const char* name;
        int64_t platforms;
        std::string output;
        std::vector<Reported> reports;
    } cases[] = {
        {"two platforms",
         2,
         "#1 [internal] load\n#5 [1/3] RUN a\n#6 [2/3] RUN b\n#7 [3/3] RUN c\n",
         {{1, 6, false}, {2, 6, false}, {3, 6, false}, {6, 6, true}}},
        {"held one short",
         1,
         "#5 [1/2] a\n#6 [2/2] b\n#6 [2/2] c\n",
         {{1, 2, false}, {1, 2, false}, {1, 2, false}, {2, 2, true}}},
        {"only 1/1 counters", 1, "#1 [1/1] FROM x\n#2 [1/1] again\n", {}},
        {"too large to count", 3, "#1 [1/4611686018427387904] y\n", {}},
        {"no counter", 1, "plain\n", {}},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        engine::BuildProgress progress(c.platforms, recorder.Report());
        progress.Feed(c.output);
        progress.Finish();
        EXPECT_EQ(recorder.seen, c.reports) << c.name;
        EXPECT_EQ(progress.Log(), c.output) << c.name;
    }
}

}  // namespace
