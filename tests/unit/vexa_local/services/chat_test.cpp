// The build-analysis stand-in lists each error line once, in the order the log gives them.
#include <gtest/gtest.h>

#include <string>

#include "services/chat.h"

namespace {

// Puts the log between the two headings that mark it off. A log without a final line end runs
// straight into the second heading, as "FATAL x" does below.
std::string Prompt(const std::string& log) {
    return "intro\n**Input Build Log:**\n" + log + "**Expected Output Format:**\nerror here\n";
}

// Matching ignores case, and lines are trimmed before they are compared, so the indented "error:
// b" and the later plain one count once.
TEST(Chat, EachErrorLineOnceInLogOrder) {
    auto text = local::chat::Explain(Prompt("ok\n  error: b  \nfailed a\nerror: b\nFATAL x"));
    EXPECT_NE(text.find("1. `error: b`\n2. `failed a`\n3. `FATAL x`\n"), std::string::npos) << text;
    EXPECT_NE(text.find("- 3 error line(s) detected"), std::string::npos);
}

TEST(Chat, ALogWithoutErrorsSaysSo) {
    auto text = local::chat::Explain(Prompt("all good\n"));
    EXPECT_NE(text.find("- no error lines found in the build log"), std::string::npos);
}

// The remainder gives 5000 different lines, each four times over.
TEST(Chat, ManyLinesAreCountedOnce) {
    std::string log;
    for (int i = 0; i < 20000; ++i) log += "error " + std::to_string(i % 5000) + "\n";
    EXPECT_NE(local::chat::Explain(Prompt(log)).find("- 5000 error line(s) detected"),
              std::string::npos);
}

}  // namespace
