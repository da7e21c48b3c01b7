#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "console/exit.h"
#include "console/output.h"

namespace {

std::optional<std::string> Scan(const std::string& input, std::string* error = nullptr) {
    FILE* feed = tmpfile();
    fwrite(input.data(), 1, input.size(), feed);
    rewind(feed);
    const int saved = dup(STDIN_FILENO);
    dup2(fileno(feed), STDIN_FILENO);
    clearerr(stdin);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::optional<std::string> line;
    std::optional<int> status;
    try {
        line = console::ScanInput("→ ", "answer");
    } catch (const console::ExitRequest& exit) {
        status = exit.status;
    }
    const std::string shown = testing::internal::GetCapturedStdout();
    const std::string complaint = testing::internal::GetCapturedStderr();
    if (error != nullptr) *error = complaint;
    fflush(stdin);
    dup2(saved, STDIN_FILENO);
    close(saved);
    fclose(feed);
    clearerr(stdin);
    EXPECT_EQ(shown, "→ ");
    EXPECT_EQ(status, line ? std::nullopt : std::optional<int>(1));
    return line;
}

TEST(ScanInput, LinesAndLimits) {
    EXPECT_EQ(Scan("  padded  \nnext\n"), "  padded  ");
    EXPECT_EQ(Scan("crlf\r\n"), "crlf");
    EXPECT_EQ(Scan("no newline"), "no newline");
    EXPECT_EQ(Scan(""), "");
    EXPECT_EQ(Scan("\n"), "");
    EXPECT_EQ(Scan(std::string(65535, 'x') + "\n"), std::string(65535, 'x'));
    EXPECT_EQ(Scan(std::string(65536, 'x')), std::string(65536, 'x'));
    EXPECT_EQ(Scan(std::string(65534, 'x') + "\r\n"), std::string(65534, 'x'));
}

// An answer that does not fit is refused outright, never handed on as an empty one.
TEST(ScanInput, TooLongEndsTheProcess) {
    for (const size_t length : {65536, 65537, 70000, 1 << 20}) {
        std::string error;
        EXPECT_EQ(Scan(std::string(length, 'x') + "\n", &error), std::nullopt) << length;
        EXPECT_EQ(error, std::string(console::kAnswerTooLong) + "\n") << length;
    }
    std::string error;
    EXPECT_EQ(Scan(std::string(70000, 'x'), &error), std::nullopt);  // no line ending at all
}

}  // namespace
