#include "console/progress_bar.h"

#include <gtest/gtest.h>

#include <string>

#include "console/memory_stream.h"

namespace {

using console_test::MemoryStream;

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
