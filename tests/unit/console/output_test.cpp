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

namespace {

// Runs `body` with the document output on; returns what reached standard output and standard
// error, and the exit status a failure asked for. The line output is restored after.
struct DocumentRun {
    std::string out;
    std::string err;
    std::optional<int> status;
};
template <typename Body>
DocumentRun InDocumentMode(Body body) {
    DocumentRun run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    console::SetOutput(console::Output::Document);
    try {
        body();
    } catch (const console::ExitRequest& exit) {
        run.status = exit.status;
    }
    console::SetOutput(console::Output::Lines);  // drops what a success held
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

TEST(DocumentOutput, LinesAreHeldAndShownOnlyWhenTheCommandFails) {
    struct Case {
        const char* name;
        void (*body)();
        std::optional<int> status;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"success drops the lines",
         [] {
             console::Println("👷 step");
             console::PrintDocument("{}");
         },
         std::nullopt, "{}\n", ""},
        {"a failure shows them first, on standard error",
         [] {
             console::Print("👷 ");
             console::Println("step");
             console::PrintExitError("😕 failed");
         },
         1, "", "👷 step\n😕 failed\n"},
        {"a silent failure shows them too",
         [] {
             console::Println("\n😐 Ohh! → CODE");
             console::Exit(1);
         },
         1, "", "\n😐 Ohh! → CODE\n"},
        {"a prompt is refused, naming its flag",
         [] {
             console::Println("👷 step");
             console::ScanInput("📚 Body → ", "body");
         },
         1, "", "👷 step\n🚩 Nothing is asked with --json: give --body\n"},
    };
    for (const Case& c : cases) {
        const DocumentRun run = InDocumentMode(c.body);
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.out, c.out) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
    }
}

}  // namespace
