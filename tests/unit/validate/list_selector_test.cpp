/*
 * Checks the language list on a pseudo-terminal, with keys from a file or pipe, and through the
 * --lang flag. For the terminal tests a forked child runs the selector, draws on the
 * pseudo-terminal and sends its result back through a separate pipe, so the result never mixes
 * with the drawing. The parent waits for the list, sends keys or a signal, then collects the
 * result; in that order, because keys sent before the list is drawn could meet the terminal's
 * starting mode. Raw output is compared directly for exact sequences, and replayed into rows where
 * the visible result matters.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "console/output.h"
#include "validate/harness.h"
#include "validate/language.h"

namespace {

using validate_test::ErrorLines;
using validate_test::FlagSet;
using validate_test::RunValidator;

// The hint follows the error with no blank line between. Piped tests compare this text as it is;
// on a terminal with output processing each line feed has to become "\r\n" first.
const std::string kNoLanguage = ErrorLines("INVALID_LANG", "you must supply a function language!") +
                                "👉 Check 'vxcli fx lang'\n";

// The rows a terminal shows after `output`, for the sequences the selector writes: carriage
// return, line feed, cursor up, erase line, erase below; colours and cursor visibility are
// dropped.
std::vector<std::string> Screen(const std::string& output) {
    // One row exists from the start, so rows[row] is valid before any line feed. Columns count
    // bytes, not cells: "→" takes three, which does no harm as long as rows are rewritten from
    // column 0.
    std::vector<std::string> rows(1);
    size_t row = 0;
    size_t col = 0;
    for (size_t i = 0; i < output.size(); ++i) {
        const char c = output[i];
        if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
            // The sequence ends at the first byte from 0x40 to 0x7e. "\x1b[36m" gives params "36"
            // and final 'm', which matches no branch below and so leaves no trace on the rows.
            size_t end = i + 2;
            while (end < output.size() && !(output[end] >= 0x40 && output[end] <= 0x7e)) ++end;
            const std::string params = output.substr(i + 2, end - i - 2);
            const char final = end < output.size() ? output[end] : '\0';
            // A missing count means 1, so "\x1b[A" goes up one row and "\x1b[6A" six. Private
            // sequences such as "\x1b[?25h" also get 1, which goes unused.
            const int n = params.empty() || params[0] == '?' ? 1 : std::atoi(params.c_str());
            // Stops at the top row; the unsigned subtraction would otherwise wrap to a huge index.
            if (final == 'A') row = row >= static_cast<size_t>(n) ? row - n : 0;
            if (final == 'K' && params == "2") rows[row].clear();
            if (final == 'J') {
                // The min keeps resize from growing a row that is shorter than the cursor column:
                // erasing must not add characters.
                rows[row].resize(std::min(rows[row].size(), col));
                rows.resize(row + 1);
            }
            // Leaves i on the final byte, which the loop's own increment steps over. An unfinished
            // sequence puts end at the output's size, and the loop stops.
            i = end;
            continue;
        }
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            // A line feed also returns to column 0, so "\n" and the terminal's "\r\n" give the
            // same rows.
            ++row;
            col = 0;
            if (rows.size() <= row) rows.resize(row + 1);
        } else {
            // The cursor can stand beyond the row's text, for instance after an erase line, which
            // keeps the column; the gap is filled with blanks.
            if (rows[row].size() < col) rows[row].resize(col, ' ');
            if (col < rows[row].size()) {
                // Overwrites in place and keeps the tail: "\rab" over "wxyz" leaves "abyz". A
                // selector that forgets to erase a longer old row is therefore caught.
                rows[row][col] = c;
            } else {
                rows[row] += c;
            }
            ++col;
        }
    }
    std::vector<std::string> shown;
    // Empty rows are dropped, so the blank line before an error does not appear in the expected
    // rows, and a fully erased list gives an empty vector.
    for (const auto& r : rows) {
        if (!r.empty()) shown.push_back(r);
    }
    return shown;
}

// Compares the four flag words and the control characters one by one; line speeds are left out.
bool SameMode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0;
}

// selectLanguage in a child process whose terminal is a pseudo-terminal driven by the test.
class PtySelector {
  public:
    PtySelector() {
        EXPECT_EQ(pipe(report_), 0);
        // Text still buffered at the fork would exist in both processes, and the child's later
        // flush would write it to the pseudo-terminal.
        std::fflush(stdout);
        std::fflush(stderr);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        // RunChild never returns, so the child cannot carry on as a second copy of the test
        // program.
        if (pid_ == 0) RunChild();
        // While the parent held this end open, reading the report would never reach its end, even
        // after the child had exited.
        close(report_[1]);
    }

    ~PtySelector() {
        // A test that stops at a failed ASSERT never reaches Finish, so the child may still be
        // running. After Finish the pid is no longer ours and must not be signalled.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(report_[0]);
    }

    // Reads the terminal until `text` has appeared; false after five seconds.
    bool WaitFor(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (output_.find(text, seen_) == std::string::npos) {
            // A quiet 100 ms does not end the wait; only the deadline does.
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) {
                if (std::chrono::steady_clock::now() > deadline) return false;
            }
        }
        // The next search starts after this match, so a later wait for the same text needs a fresh
        // drawing and cannot be met by the old one.
        seen_ = output_.find(text, seen_) + text.size();
        return true;
    }

    void Send(const std::string& keys) {
        EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Goes straight to the child process, unlike a Ctrl+C byte, which passes through the terminal.
    void Signal(int number) { kill(pid_, number); }

    // Waits for the child and returns its report: "ok CODE" or "exit STATUS", then "restored"
    // or "changed" for the terminal mode it left.
    std::string Finish() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::string report;
        char buffer[256];
        while (std::chrono::steady_clock::now() < deadline) {
            // Keeps emptying the terminal while waiting for the report; a child blocked on a full
            // terminal buffer would never get as far as writing it. This also paces the loop,
            // since the poll below does not wait.
            ReadSome(50);
            pollfd wait{report_[0], POLLIN, 0};
            if (poll(&wait, 1, 0) == 1) {
                const ssize_t got = read(report_[0], buffer, sizeof(buffer));
                if (got <= 0) break;
                report.append(buffer, static_cast<size_t>(got));
            }
        }
        // The last output may still sit in the terminal after the report has ended, and the tests
        // check exactly how the output ends.
        while (ReadSome(50)) {
        }
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
        return report;
    }

    const std::string& Output() const { return output_; }
    int Master() const { return master_; }

  private:
    [[noreturn]] void RunChild() {
        close(report_[0]);
        termios before{};
        tcgetattr(STDIN_FILENO, &before);
        console::PrintConfig(console::Colouring::Off);
        std::string report;
        try {
            report = "ok " + validate::selectLanguage();
        } catch (const console::ExitRequest& exit) {
            report = "exit " + std::to_string(exit.status);
        }
        // _exit does not flush stdio, so without this the error text could be lost.
        std::fflush(stdout);
        termios after{};
        tcgetattr(STDIN_FILENO, &after);
        report += SameMode(before, after) ? " restored" : " changed";
        const ssize_t written = write(report_[1], report.data(), report.size());
        // Skips exit handlers and buffers inherited from the test program.
        _exit(written > 0 ? 0 : 3);
    }

    bool ReadSome(int timeout_ms) {
        pollfd wait{master_, POLLIN, 0};
        if (poll(&wait, 1, timeout_ms) != 1) return false;
        char buffer[4096];
        const ssize_t got = read(master_, buffer, sizeof(buffer));
        if (got <= 0) return false;  // EIO once the child has gone
        output_.append(buffer, static_cast<size_t>(got));
        return true;
    }

    int report_[2] = {-1, -1};
    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string output_;
    // Offset in output_ just past the last text WaitFor matched.
    size_t seen_ = 0;
};

const std::string kDown = "\x1b[B";
const std::string kUp = "\x1b[A";

TEST(SelectLanguageTerminal, ArrowsAndEnterChoose) {
    struct Case {
        std::string keys;
        std::string report;
    };
    // Two downs go from go past js to py. Seven downs are more than the five that reach Rust, yet
    // end on rs, so the selection stops at the bottom. "\x1bOB" and "\x1bOA" are the other form
    // terminals use for down and up.
    const Case cases[] = {
        {kDown + kDown + "\r", "ok py restored"},
        {"\r", "ok go restored"},
        {kUp + "\r", "ok go restored"},  // no wrapping at the top
        {"\x1bOB\x1bOB\x1bOA\r", "ok js restored"},
        {kDown + "\x1b[C" + "x" + kDown + kDown + "\r", "ok cs restored"},  // other keys ignored
        {std::string(8, ' ') + kDown + kDown + kDown + kDown + kDown + kDown + kDown + "\r",
         "ok rs restored"},
    };
    for (const auto& c : cases) {
        PtySelector selector;
        // The list carries its own colours: the child has turned colouring off, yet the chosen row
        // is still cyan.
        ASSERT_TRUE(selector.WaitFor("> \x1b[36mGo Lang\x1b[0m")) << selector.Output();
        selector.Send(c.keys);
        EXPECT_EQ(selector.Finish(), c.report) << c.keys;
        // Nothing of the list stays on screen.
        EXPECT_EQ(Screen(selector.Output()), std::vector<std::string>{}) << selector.Output();
        // Six rows up is the heading plus five entries, with the cursor on the line below them.
        // Everything from there down is erased, then the cursor is shown again.
        EXPECT_TRUE(selector.Output().ends_with("\x1b[6A\r\x1b[J\x1b[?25h")) << selector.Output();
        termios mode{};
        ASSERT_EQ(tcgetattr(selector.Master(), &mode), 0);
        EXPECT_TRUE((mode.c_lflag & ICANON) && (mode.c_lflag & ECHO) && (mode.c_lflag & ISIG));
    }
}

TEST(SelectLanguageTerminal, DrawsFiveRowsAndScrolls) {
    PtySelector selector;
    // Ruby is the fifth and last visible row, so once it arrives the whole list can be compared.
    ASSERT_TRUE(selector.WaitFor("\x1b[37mRuby\x1b[0m")) << selector.Output();
    EXPECT_EQ(Screen(selector.Output()),
              (std::vector<std::string>{"🔖 Language →", "> Go Lang", "  Javascript", "  Python",
                                        "  C#", "  Ruby"}));

    // Five downs move from the first entry to the sixth. The five-row window shifts by one: Go
    // Lang leaves at the top and Rust enters at the bottom.
    selector.Send(kDown + kDown + kDown + kDown + kDown);
    ASSERT_TRUE(selector.WaitFor("> \x1b[36mRust\x1b[0m")) << selector.Output();
    EXPECT_EQ(Screen(selector.Output()),
              (std::vector<std::string>{"🔖 Language →", "  Javascript", "  Python", "  C#",
                                        "  Ruby", "> Rust"}));
    selector.Send(kUp + kUp + kUp + kUp + kUp);
    ASSERT_TRUE(selector.WaitFor("> \x1b[36mGo Lang\x1b[0m")) << selector.Output();
    // Row 0 is the heading. The rows below Go Lang may not have arrived yet, so they are not
    // compared.
    EXPECT_EQ(Screen(selector.Output())[1], "> Go Lang");
    selector.Send("\r");
    EXPECT_EQ(selector.Finish(), "ok go restored");
}

TEST(SelectLanguageTerminal, InterruptOrEndMeansNoLanguage) {
    struct Case {
        const char* label;
        std::string keys;  // empty: a signal instead
        int signal;
    };
    const Case cases[] = {
        {"Ctrl+C", "\x03", 0},
        {"Ctrl+D", "\x04", 0},
        {"SIGINT", "", SIGINT},
        {"SIGTERM", "", SIGTERM},
        {"Ctrl+C after moving", kDown + kDown + "\x03", 0},
    };
    for (const auto& c : cases) {
        PtySelector selector;
        ASSERT_TRUE(selector.WaitFor("> \x1b[36mGo Lang\x1b[0m")) << c.label;
        if (c.signal != 0) {
            selector.Signal(c.signal);
        } else {
            selector.Send(c.keys);
        }
        EXPECT_EQ(selector.Finish(), "exit 1 restored") << c.label;
        std::string expected = kNoLanguage;
        size_t at = 0;
        while ((at = expected.find('\n', at)) != std::string::npos) {
            expected.replace(at, 1, "\r\n");  // the terminal's own line endings
            // Steps over the inserted pair; searching from the same place would find its line feed
            // again and never end.
            at += 2;
        }
        EXPECT_TRUE(selector.Output().ends_with(expected)) << c.label << selector.Output();
        EXPECT_EQ(Screen(selector.Output()),
                  (std::vector<std::string>{"😐 INVALID_LANG → you must supply a function language!",
                                            "👉 Check 'vxcli fx lang'"}))
            << c.label;
        termios mode{};
        ASSERT_EQ(tcgetattr(selector.Master(), &mode), 0);
        EXPECT_TRUE((mode.c_lflag & ICANON) && (mode.c_lflag & ECHO) && (mode.c_lflag & ISIG))
            << c.label;
    }
}

TEST(SelectLanguagePiped, KeysFromStandardInput) {
    struct Case {
        std::string input;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {kDown + kDown + "\n", "py"},
        {kDown + "\r", "js"},
        {"\x1bOB\x1bOB\x1bOB\n", "cs"},
        {"", {}},             // closed input
        {kDown + kDown, {}},  // ends before Enter
        {"\x03", {}},
    };
    // The input is a file that ends right after the last byte, so keys without Enter run into the
    // end of input and count as no choice.
    for (const auto& c : cases) {
        const auto outcome = RunValidator([] { return validate::selectLanguage(); }, c.input);
        EXPECT_EQ(outcome.value, c.code) << c.input;
        // Standard output is no terminal here: not one control sequence is written.
        if (!c.code) {
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.out, kNoLanguage);
        } else {
            EXPECT_EQ(outcome.out, "");
        }
    }
}

TEST(SelectLanguagePiped, SharesInputWithThePrompts) {
    // Stdio reads a pipe or file ahead: the keys may sit in its buffer after the name prompt.
    const auto outcome = RunValidator(
        [] {
            const std::string name = console::ScanInput("", "name");
            const std::string code = validate::selectLanguage();
            return name + "|" + code + "|" + console::ScanInput("", "name");
        },
        "myfx\n" + kDown + kDown + "\rmy description\nmore\n");
    // The carriage return ends the choice and the very next byte belongs to the second prompt: a
    // selector that read one byte too many would lose the "m". "more" stays unread.
    EXPECT_EQ(outcome.value, "myfx|py|my description");
}

TEST(SelectLanguagePiped, SignalWhileWaitingMeansNoLanguage) {
    // Keys from a pipe that stays open, the list drawn on a terminal (with no output processing,
    // so lines end as written).
    int keys[2];
    int screen[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(openpty(&screen[0], &screen[1], nullptr, nullptr, nullptr), 0);
    termios mode{};
    ASSERT_EQ(tcgetattr(screen[1], &mode), 0);
    // With output processing off, "\n" stays "\n" and kNoLanguage can be compared unchanged.
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ASSERT_EQ(tcsetattr(screen[1], TCSANOW, &mode), 0);
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(keys[0], STDIN_FILENO);
        dup2(screen[1], STDOUT_FILENO);
        close(keys[1]);
        close(screen[0]);
        try {
            validate::selectLanguage();
            _exit(0);
        } catch (const console::ExitRequest& exit) {
            std::fflush(stdout);
            // Offset by 10, so a requested exit with status 1 arrives as 11 and cannot be confused
            // with a plain return, which gives 0.
            _exit(10 + exit.status);
        }
    }
    close(keys[0]);
    // Once the child has gone no one holds the terminal side, so the parent's last reads fail
    // instead of blocking.
    close(screen[1]);
    std::string shown;
    char buffer[1024];
    while (shown.find("Ruby") == std::string::npos) {
        pollfd wait{screen[0], POLLIN, 0};
        ASSERT_EQ(poll(&wait, 1, 5000), 1) << shown;
        const ssize_t got = read(screen[0], buffer, sizeof(buffer));
        ASSERT_GT(got, 0);
        shown.append(buffer, static_cast<size_t>(got));
    }
    kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Held open until the child has ended; closing it earlier would end the input, which also
    // means no language, and the signal would prove nothing.
    close(keys[1]);
    while (true) {
        const ssize_t got = read(screen[0], buffer, sizeof(buffer));
        if (got <= 0) break;
        shown.append(buffer, static_cast<size_t>(got));
    }
    close(screen[0]);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 11);
    // The list is erased first and the error follows at once, with no sequence in between.
    EXPECT_TRUE(shown.ends_with("\x1b[J" + kNoLanguage)) << shown;
}

TEST(LanguageField, FlagOrList) {
    struct Case {
        FlagSet flags;
        std::string input;
        std::optional<std::string> value;
        std::string out_end;  // how standard output ends
    };
    // The flag is lowercased and echoed before it is checked, so "Java" prints "java" and then the
    // error. An empty --lang still counts as given and is refused rather than opening the list.
    // When the list itself yields nothing, no echo line comes.
    const Case cases[] = {
        {{{{"lang", "GO"}}}, "", "go", "🔖 Language → go\n"},
        {{{{"lang", "rs"}}}, "", "rs", "🔖 Language → rs\n"},
        {{{{"lang", "Java"}}},
         "",
         {},
         "🔖 Language → java\n" + ErrorLines("INVALID_LANG", "we don't support that language!") +
             "👉 Check 'vxcli fx lang'\n"},
        {{{{"lang", ""}}},
         "",
         {},
         "🔖 Language → \n" + ErrorLines("INVALID_LANG", "we don't support that language!") +
             "👉 Check 'vxcli fx lang'\n"},
        {{}, kDown + "\n", "js", "🔖 Language → js\n"},
        {{}, "", {}, kNoLanguage},
    };
    for (const auto& c : cases) {
        const cli::Context flags = c.flags.Context();
        const auto outcome =
            RunValidator([&] { return validate::IsLanguageValid(flags); }, c.input);
        EXPECT_EQ(outcome.value, c.value) << c.out_end;
        EXPECT_EQ(outcome.status, c.value ? std::nullopt : std::optional<int>(1)) << c.out_end;
        // With --lang nothing else is drawn; without, nothing is drawn on a file either.
        EXPECT_EQ(outcome.out, c.out_end);
    }
}

}  // namespace
