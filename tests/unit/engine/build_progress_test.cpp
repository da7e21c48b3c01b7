#include "engine/build_progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

struct MemoryStream {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    ~MemoryStream() {
        std::fclose(file);
        std::free(data);
    }
    std::string Text() {
        std::fflush(file);
        return std::string(data, size);
    }
};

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

TEST(BuildProgress, TheFirstCounterSetsTheMaximumAndTheBarStopsOneShort) {
    MemoryStream screen;
    engine::BuildProgress progress(2, "🧩 Compiling multi-arch image...", screen.file);
    progress.Feed("#1 [internal] load\n#5 [3/9] RUN a\n");
    ASSERT_NE(progress.Bar(), nullptr);
    EXPECT_EQ(progress.Bar()->Maximum(), 18);
    for (int i = 0; i < 40; ++i) progress.Feed("#6 [4/12] RUN b\n");
    EXPECT_EQ(progress.Bar()->Maximum(), 18);
    EXPECT_EQ(progress.Bar()->Current(), 17);
    progress.Finish();
    EXPECT_EQ(progress.Bar()->Current(), 18);
    EXPECT_NE(screen.Text().find("\r\x1b[2K"), std::string::npos);
}

TEST(BuildProgress, KeepsEveryLineButCountsOnlyRealSteps) {
    MemoryStream screen;
    engine::BuildProgress progress(1, "🧩 Compiling image...", screen.file);
    progress.Feed("#1 [1/1] FROM x\nno counter here\n#2 [1/1] again\n");
    EXPECT_EQ(progress.Bar(), nullptr);
    EXPECT_EQ(screen.Text(), "");
    progress.Feed("#3 [11/11] RUN y\n");
    ASSERT_NE(progress.Bar(), nullptr);
    EXPECT_EQ(progress.Bar()->Maximum(), 11);
    EXPECT_EQ(progress.Bar()->Current(), 1);
    progress.Feed("plain line\n");
    EXPECT_EQ(progress.Bar()->Current(), 1);
    progress.Finish();
    EXPECT_EQ(progress.Log(),
              "#1 [1/1] FROM x\nno counter here\n#2 [1/1] again\n#3 [11/11] RUN y\nplain line\n");
}

TEST(BuildProgress, ACounterSplitAcrossTwoReadsCountsOnce) {
    MemoryStream screen;
    engine::BuildProgress progress(1, "🧩 Compiling image...", screen.file);
    progress.Feed("#4 [2/");
    EXPECT_EQ(progress.Bar(), nullptr);
    progress.Feed("5] RUN z\n#5 [3/5] RUN w");
    ASSERT_NE(progress.Bar(), nullptr);
    EXPECT_EQ(progress.Bar()->Maximum(), 5);
    EXPECT_EQ(progress.Bar()->Current(), 1);
    progress.Finish();  // the last line had no line end: it counts, and gets one in the log
    EXPECT_EQ(progress.Log(), "#4 [2/5] RUN z\n#5 [3/5] RUN w\n");
}

TEST(BuildProgress, ATotalTooLargeToCountDrawsNoBar) {
    MemoryStream screen;
    engine::BuildProgress progress(3, "d", screen.file);
    progress.Feed("#1 [1/99999999999999999999] x\n#2 [1/4611686018427387904] y\n");
    EXPECT_EQ(progress.Bar(), nullptr);
}

// Without a terminal (--plain) nothing is drawn, and the log is kept all the same: a failure
// is explained wherever the build ran.
TEST(BuildProgress, WithoutATerminalKeepsTheLogAndDrawsNothing) {
    engine::BuildProgress progress(2, "🧩 Compiling multi-arch image...", nullptr);
    progress.Feed("#5 [3/9] RUN a\n#6 [4/9] RUN b\n#6 ERROR: boom");
    progress.Finish();
    EXPECT_EQ(progress.Bar(), nullptr);
    EXPECT_EQ(progress.Log(), "#5 [3/9] RUN a\n#6 [4/9] RUN b\n#6 ERROR: boom\n");
}

TEST(ProgressBar, DrawsDescriptionPercentageBarAndCount) {
    MemoryStream screen;
    console::ProgressBar bar("🧩 Compiling image...", 10, screen.file);
    EXPECT_EQ(bar.Render(), "🧩 Compiling image...   0% [               ] (0/10)");
    bar.Add(4);
    const std::string drawn = bar.Render();
    EXPECT_NE(drawn.find(" 40% ["), std::string::npos);
    EXPECT_NE(drawn.find("======"), std::string::npos);
    EXPECT_NE(drawn.find(">"), std::string::npos);
    EXPECT_NE(drawn.find("] (4/10)"), std::string::npos);
    bar.Add(100);
    EXPECT_EQ(bar.Current(), 10);
    // Every draw returns to the start of the line first, so the bar is redrawn in place.
    EXPECT_EQ(screen.Text().rfind("\r🧩", 0), 0u);
    EXPECT_EQ(screen.Text().find('\n'), std::string::npos);
}

TEST(ProgressBar, FitsTheLineToTheTerminalsWidth) {
    MemoryStream screen;
    console::ProgressBar bar("🧩 Compiling image...", 10, screen.file);
    bar.Add(4);
    // The description takes 21 columns (the emoji two); the last column is left free.
    const struct {
        int64_t columns;
        std::string line;
    } cases[] = {
        {0, "🧩 Compiling image...  40% [======>        ] (4/10)"},
        {80, "🧩 Compiling image...  40% [======>        ] (4/10)"},
        {52, "🧩 Compiling image...  40% [======>        ] (4/10)"},
        {51, "🧩 Compiling image...  40% [=====>        ] (4/10)"},  // the bar narrower
        {50, "🧩 Compiling image...  40% [=====>       ] (4/10)"},
        {40, "🧩 Compiling image...  40% [====>     ]"},  // then without the count
        {30, "🧩 Compiling image...  40%"},               // then without the bar
        {20, "🧩 Compiling i  40%"},                      // then the description cut
        {5, " 40%"},
        {3, " 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(bar.Render(c.columns), c.line) << c.columns;
}

}  // namespace
