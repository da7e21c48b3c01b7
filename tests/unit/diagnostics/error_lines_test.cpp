// The lines shown of a failed build when no explanation comes: the failed step's, bounded.
#include "diagnostics/error_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace diagnostics {
namespace {

// Copies each found line into a string of its own, so that the result can be compared with a plain
// vector of expected texts.
std::vector<std::string> Texts(const ErrorLines& found) {
    return {found.lines.begin(), found.lines.end()};
}

// In the first case step #7 holds the ERROR line, so its lines come back in log order, header
// first, followed by the builder's own ERROR line that has no step number. Step #6 mentions an
// error but ends with DONE, so it is dropped, as is the excerpt between the dashes. Without steps,
// lines such as "ERROR:" and "fatal:" are picked and a carriage return is stripped. Without those
// either, the end of the log is shown minus its blank lines.
TEST(FindErrorLines, ChoosesTheFailedStepTheBuildersErrorsOrTheEnd) {
    const struct {
        const char* name;
        std::string log;
        std::vector<std::string> lines;
    } cases[] = {
        {"a failed buildx step",
         "#1 [internal] load build definition from Dockerfile\n"
         "#1 DONE 0.0s\n"
         "#6 [2/4] RUN pip install -r requirements.txt\n"
         "#6 1.20 warning: no error here, a step that passed\n"
         "#6 DONE 1.3s\n"
         "#7 [3/4] RUN go build -o handler .\n"
         "#7 0.512 # handler\n"
         "#7 0.512 ./handler.go:7:2: undefined: missing\n"
         "#7 ERROR: process \"/bin/sh -c go build\" did not complete successfully: exit code: 1\n"
         "------\n"
         " > [3/4] RUN go build -o handler .:\n"
         "0.512 ./handler.go:7:2: undefined: missing\n"
         "------\n"
         "ERROR: failed to solve: process \"/bin/sh -c go build\" did not complete\n",
         {"#7 [3/4] RUN go build -o handler .", "#7 0.512 # handler",
          "#7 0.512 ./handler.go:7:2: undefined: missing",
          "#7 ERROR: process \"/bin/sh -c go build\" did not complete successfully: exit code: 1",
          "ERROR: failed to solve: process \"/bin/sh -c go build\" did not complete"}},
        {"no steps, words of failure",
         "Sending build context\nERROR: failed to read dockerfile: open Dockerfile: no such "
         "file\r\nsomething else\nfatal: not a git repository\n",
         {"ERROR: failed to read dockerfile: open Dockerfile: no such file",
          "fatal: not a git repository"}},
        {"nothing that says so",
         "docker: 'buildx' is not a docker command.\n\nSee 'docker --help'\n",
         {"docker: 'buildx' is not a docker command.", "See 'docker --help'"}},
        {"nothing at all", "\n  \n", {}},
        {"no line end at the end",
         "#3 [1/1] RUN x\n#3 ERROR: boom",
         {"#3 [1/1] RUN x", "#3 ERROR: boom"}},
    };
    for (const auto& c : cases) {
        const ErrorLines found = FindErrorLines(c.log);
        EXPECT_EQ(Texts(found), c.lines) << c.name;
        // Lines of other steps do not count as left out: the first case drops several and still
        // expects 0.
        EXPECT_EQ(found.left_out, 0u) << c.name;
    }
}

// A flood of output in the failed step keeps the last lines, where the build stopped.
TEST(FindErrorLines, KeepsTheLastLinesAndCountsTheOthers) {
    // The step has 5003 lines: this header, 5000 of flood and the two last ones.
    std::string log = "#9 [4/4] RUN make\n";
    for (int i = 0; i < 5000; ++i) log += "#9 1.000 flood " + std::to_string(i) + "\n";
    log += "#9 0.512 main.go:1: the last words\n#9 ERROR: process did not complete\n";
    const ErrorLines found = FindErrorLines(log);
    ASSERT_EQ(found.lines.size(), kMaxErrorLines);
    EXPECT_EQ(found.left_out, 5003 - kMaxErrorLines);
    EXPECT_EQ(found.lines.back(), "#9 ERROR: process did not complete");
    EXPECT_EQ(found.lines[kMaxErrorLines - 2], "#9 0.512 main.go:1: the last words");
    EXPECT_EQ(found.lines.front(), "#9 1.000 flood 4982");
}

// The prefix is 10 bytes, so with the x's the first kMaxErrorLine - 1 bytes are ASCII and the two
// bytes of "é" lie on both sides of the limit. The cut has to step back one byte to avoid half a
// character.
TEST(FindErrorLines, CutsLongLinesOutsideAUtf8Sequence) {
    const std::string long_line =
        "#4 ERROR: " + std::string(kMaxErrorLine - 11, 'x') + "é" + std::string(5000, 'y');
    const std::string log = long_line + "\n";  // the lines found are views into it
    const ErrorLines found = FindErrorLines(log);
    ASSERT_EQ(found.lines.size(), 1u);
    EXPECT_EQ(found.lines[0], long_line.substr(0, kMaxErrorLine - 1));
}

}  // namespace
}  // namespace diagnostics
