// The bar a build draws from its output, through the steps the engine reports.
#include "commands/build_bar.h"

#include <gtest/gtest.h>

#include <string>

#include "console/memory_stream.h"
#include "engine/build_progress.h"

namespace {

using console_test::MemoryStream;

TEST(BuildBar, TheFirstCounterSetsTheMaximumAndTheBarStopsOneShort) {
    MemoryStream screen;
    commands::BuildBar bar("🧩 Compiling multi-arch image...", screen.file);
    engine::BuildProgress progress(2, bar.Report());
    progress.Feed("#1 [internal] load\n#5 [3/9] RUN a\n");
    ASSERT_NE(bar.Bar(), nullptr);
    EXPECT_EQ(bar.Bar()->Maximum(), 18);
    for (int i = 0; i < 40; ++i) progress.Feed("#6 [4/12] RUN b\n");
    EXPECT_EQ(bar.Bar()->Maximum(), 18);
    EXPECT_EQ(bar.Bar()->Current(), 17);
    progress.Finish();
    EXPECT_EQ(bar.Bar()->Current(), 18);
    EXPECT_NE(screen.Text().find("\r\x1b[2K"), std::string::npos);
}

TEST(BuildBar, KeepsEveryLineButCountsOnlyRealSteps) {
    MemoryStream screen;
    commands::BuildBar bar("🧩 Compiling image...", screen.file);
    engine::BuildProgress progress(1, bar.Report());
    progress.Feed("#1 [1/1] FROM x\nno counter here\n#2 [1/1] again\n");
    EXPECT_EQ(bar.Bar(), nullptr);
    EXPECT_EQ(screen.Text(), "");
    progress.Feed("#3 [11/11] RUN y\n");
    ASSERT_NE(bar.Bar(), nullptr);
    EXPECT_EQ(bar.Bar()->Maximum(), 11);
    EXPECT_EQ(bar.Bar()->Current(), 1);
    progress.Feed("plain line\n");
    EXPECT_EQ(bar.Bar()->Current(), 1);
    progress.Finish();
    EXPECT_EQ(progress.Log(),
              "#1 [1/1] FROM x\nno counter here\n#2 [1/1] again\n#3 [11/11] RUN y\nplain line\n");
}

TEST(BuildBar, ACounterSplitAcrossTwoReadsCountsOnce) {
    MemoryStream screen;
    commands::BuildBar bar("🧩 Compiling image...", screen.file);
    engine::BuildProgress progress(1, bar.Report());
    progress.Feed("#4 [2/");
    EXPECT_EQ(bar.Bar(), nullptr);
    progress.Feed("5] RUN z\n#5 [3/5] RUN w");
    ASSERT_NE(bar.Bar(), nullptr);
    EXPECT_EQ(bar.Bar()->Maximum(), 5);
    EXPECT_EQ(bar.Bar()->Current(), 1);
    progress.Finish();  // the last line had no line end: it counts, and gets one in the log
    EXPECT_EQ(progress.Log(), "#4 [2/5] RUN z\n#5 [3/5] RUN w\n");
}

TEST(BuildBar, ATotalTooLargeToCountDrawsNoBar) {
    MemoryStream screen;
    commands::BuildBar bar("d", screen.file);
    engine::BuildProgress progress(3, bar.Report());
    progress.Feed("#1 [1/99999999999999999999] x\n#2 [1/4611686018427387904] y\n");
    EXPECT_EQ(bar.Bar(), nullptr);
}

// Without a terminal (--plain) nothing is drawn, and the log is kept all the same: a failure
// is explained wherever the build ran.
TEST(BuildBar, WithoutATerminalKeepsTheLogAndDrawsNothing) {
    commands::BuildBar bar("🧩 Compiling multi-arch image...", nullptr);
    engine::BuildProgress progress(2, bar.Report());
    progress.Feed("#5 [3/9] RUN a\n#6 [4/9] RUN b\n#6 ERROR: boom");
    progress.Finish();
    EXPECT_EQ(bar.Bar(), nullptr);
    EXPECT_EQ(progress.Log(), "#5 [3/9] RUN a\n#6 [4/9] RUN b\n#6 ERROR: boom\n");
}

}  // namespace
