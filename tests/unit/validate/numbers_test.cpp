/*
 * Checks the timeout, memory, CPU and port fields against tables of cases, and the conversion of
 * typed text to a number. For the first three a flag wins; without one, Defaults::Use takes the
 * function record's value, and Defaults::None prompts. The function record is shared by the whole
 * process, so Check sets it before each case and puts it back to 0 at the end. Each case compares
 * the returned value, the exit status and the complete standard output, so a changed order of echo
 * and error fails too.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "config/function_config.h"
#include "validate/harness.h"
#include "validate/numbers.h"

namespace {

using validate::Defaults;
using validate_test::ErrorLines;
using validate_test::FlagSet;
using validate_test::RunValidator;

// One row of a table. The fields work together: input matters when no flag is given and defaults
// is None, and stored when no flag is given and defaults is Use. Some rows fill in a source that
// must be ignored.
struct NumberCase {
    std::string label;
    FlagSet flags;
    Defaults defaults;
    int64_t stored;  // the function record's value
    std::string input;
    std::optional<int64_t> value;  // nothing: the process ends with status 1
    // Exact output. A typed answer does not appear in it, nor does its line feed, so such rows
    // hold the bare prompt, directly followed by any error.
    std::string out;
};

using Capability = std::function<int64_t(const cli::Context&, Defaults)>;

// Runs each case with the function record's capability set by `store`.
void Check(const Capability& validator, const std::function<void(int64_t)>& store,
           const std::vector<NumberCase>& cases) {
    for (const auto& c : cases) {
        // Set for every case, even to 0, so that no case sees the value of the one before it.
        store(c.stored);
        const cli::Context flags = c.flags.Context();
        const auto outcome = RunValidator([&] { return validator(flags, c.defaults); }, c.input);
        EXPECT_EQ(outcome.value, c.value) << c.label;
        // A case either returns a value or ends with status 1; exactly one of the two is expected.
        EXPECT_EQ(outcome.status, c.value ? std::nullopt : std::optional<int>(1)) << c.label;
        EXPECT_EQ(outcome.out, c.out) << c.label;
    }
    // The record outlives this test, and a value left behind could reach a later one.
    store(0);
}

// A flag set without string flags and with this one integer.
FlagSet Integer(const std::string& name, int64_t value) {
    return FlagSet{{}, {{name, value}}};
}

// Both edges are tried from each side: 9 and 901 fail, 10 and 900 pass. Flag and stored values are
// echoed before the range check, so even a refused 5000 is printed. "abc" and "45 " end in the
// range error, while an empty line has its own message. The "typed" case stores 300 to show that
// Defaults::None ignores the record.
TEST(TimeoutField, RangeTenToNineHundred) {
    const std::string kRange = ErrorLines("INVALID_TIMEOUT", "range is 10-900 seconds");
    const auto store = [](int64_t v) { config::Function().Capabilities.Timeout = v; };
    Check(validate::IsTimeoutValid, store,
          {
              {"9", Integer("timeout", 9), Defaults::None, 0, "", {}, "⌚ Timeout → 9s\n" + kRange},
              {"10", Integer("timeout", 10), Defaults::None, 0, "", 10, "⌚ Timeout → 10s\n"},
              {"900", Integer("timeout", 900), Defaults::None, 0, "", 900, "⌚ Timeout → 900s\n"},
              {"901",
               Integer("timeout", 901),
               Defaults::None,
               0,
               "",
               {},
               "⌚ Timeout → 901s\n" + kRange},
              {"flag beats the record", Integer("timeout", 60), Defaults::Use, 300, "", 60,
               "⌚ Timeout → 60s\n"},
              {"stored", {}, Defaults::Use, 300, "", 300, "⌚ Timeout → 300s\n"},
              {"stored 0 takes the default", {}, Defaults::Use, 0, "", 10, "⌚ Timeout → 10s\n"},
              {"stored out of range",
               {},
               Defaults::Use,
               5000,
               "",
               {},
               "⌚ Timeout → 5000s\n" + kRange},
              {"typed", {}, Defaults::None, 300, "45\n", 45, "⌚ Timeout → "},
              {"typed non-number", {}, Defaults::None, 0, "abc\n", {}, "⌚ Timeout → " + kRange},
              {"typed with a blank", {}, Defaults::None, 0, "45 \n", {}, "⌚ Timeout → " + kRange},
              {"nothing typed",
               {},
               Defaults::None,
               0,
               "\n",
               {},
               "⌚ Timeout → " + ErrorLines("INVALID_TIMEOUT", "you must supply a timeout!")},
          });
}

TEST(MemoryField, Range256To2048) {
    // The limits themselves, 256 and 2048, are accepted. The typed overflow has twenty digits,
    // more than 64 bits can hold, and must end in this error rather than wrap round into some
    // accepted number.
    const std::string kRange = ErrorLines("INVALID_MEMORY", "range is 256-2048 MB");
    const auto store = [](int64_t v) { config::Function().Capabilities.MemSize = v; };
    // "Nothing typed" is closed input here, where the timeout table uses an empty line; both count
    // as no answer.
    Check(
        validate::IsMemoryValid, store,
        {
            {"255",
             Integer("memory", 255),
             Defaults::None,
             0,
             "",
             {},
             "📟 Memory → 255 MB\n" + kRange},
            {"256", Integer("memory", 256), Defaults::None, 0, "", 256, "📟 Memory → 256 MB\n"},
            {"2048", Integer("memory", 2048), Defaults::None, 0, "", 2048, "📟 Memory → 2048 MB\n"},
            {"2049",
             Integer("memory", 2049),
             Defaults::None,
             0,
             "",
             {},
             "📟 Memory → 2049 MB\n" + kRange},
            {"stored 0 takes the default", {}, Defaults::Use, 0, "", 256, "📟 Memory → 256 MB\n"},
            {"stored", {}, Defaults::Use, 1024, "", 1024, "📟 Memory → 1024 MB\n"},
            {"typed", {}, Defaults::None, 0, "512\n", 512, "📟 Memory → "},
            {"typed overflow",
             {},
             Defaults::None,
             0,
             "99999999999999999999\n",
             {},
             "📟 Memory → " + kRange},
            {"nothing typed",
             {},
             Defaults::None,
             0,
             "",
             {},
             "📟 Memory → " + ErrorLines("INVALID_MEMORY", "you must supply a memory!")},
        });
}

TEST(CpuField, AtLeastOneAndAtMostTheProcessors) {
    // The upper limit depends on the machine, so the expected values and messages are built from
    // it. With 8 processors, 8 passes, while 9 prints "💻 CPU → 9" and then "only 8 cores
    // available!".
    const int64_t cores = validate::LogicalProcessors();
    ASSERT_GE(cores, 1);
    const std::string kMin = ErrorLines("INVALID_CPU", "min. 1");
    const std::string kAbove =
        ErrorLines("INVALID_CPU", "only " + std::to_string(cores) + " cores available!");
    const std::string all = std::to_string(cores);
    const std::string above = std::to_string(cores + 1);
    const auto store = [](int64_t v) { config::Function().Capabilities.CPUCount = v; };
    // A 0 means different things by source: as a flag it is refused with "min. 1", while a stored
    // 0 takes the default of 1. A typed word becomes 0 and is refused the same way.
    Check(validate::IsCPUValid, store,
          {
              {"0", Integer("cpu", 0), Defaults::None, 0, "", {}, "💻 CPU → 0\n" + kMin},
              {"-2", Integer("cpu", -2), Defaults::None, 0, "", {}, "💻 CPU → -2\n" + kMin},
              {"1", Integer("cpu", 1), Defaults::None, 0, "", 1, "💻 CPU → 1\n"},
              {"all", Integer("cpu", cores), Defaults::None, 0, "", cores, "💻 CPU → " + all + "\n"},
              {"one too many",
               Integer("cpu", cores + 1),
               Defaults::None,
               0,
               "",
               {},
               "💻 CPU → " + above + "\n" + kAbove},
              {"stored 0 takes the default", {}, Defaults::Use, 0, "", 1, "💻 CPU → 1\n"},
              {"stored above",
               {},
               Defaults::Use,
               cores + 1,
               "",
               {},
               "💻 CPU → " + above + "\n" + kAbove},
              {"typed", {}, Defaults::None, 0, "1\n", 1, "💻 CPU → "},
              {"typed word counts as 0", {}, Defaults::None, 0, "two\n", {}, "💻 CPU → " + kMin},
              {"nothing typed",
               {},
               Defaults::None,
               0,
               "\n",
               {},
               "💻 CPU → " + ErrorLines("INVALID_CPU", "you must supply cpu cores!")},
          });
}

TEST(CpuField, ProcessorsFollowTheAffinityMask) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    // Counts the processors this process may run on, which can be fewer than the machine has.
    EXPECT_EQ(validate::LogicalProcessors(), CPU_COUNT(&allowed));

    // A process pinned to one processor may use one, however many the machine has.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The pinning happens in a child, so the test process keeps its own mask for later tests. The
    // child answers through its exit status, since a failed expectation there would not reach the
    // parent's results.
    if (child == 0) {
        // Starts from a processor already allowed: with a mask of 2 and 3 this picks 2. Processor
        // 0 may lie outside the mask, and pinning to it could then fail.
        int first = 0;
        while (!CPU_ISSET(first, &allowed)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        // Status 2 tells a failed pinning from a wrong count, which gives 1; the parent accepts
        // neither.
        if (sched_setaffinity(0, sizeof(one), &one) != 0) _exit(2);
        _exit(validate::LogicalProcessors() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PortField, NoPromptAndAlwaysEchoed) {
    const std::string kInvalid = ErrorLines("INVALID_PORT", "port entered is invalid!");
    struct Case {
        FlagSet flags;
        std::optional<int64_t> value;
        std::string out;
    };
    // Without a flag the port is 8080. Both 0 and 65535 are valid, and the values just outside
    // them are echoed before they are refused.
    const Case cases[] = {
        {{}, 8080, "🧭 Port → 8080\n"},
        {Integer("port", 0), 0, "🧭 Port → 0\n"},
        {Integer("port", 65535), 65535, "🧭 Port → 65535\n"},
        {Integer("port", 65536), {}, "🧭 Port → 65536\n" + kInvalid},
        {Integer("port", -1), {}, "🧭 Port → -1\n" + kInvalid},
    };
    for (const auto& c : cases) {
        const cli::Context flags = c.flags.Context();
        // An answer is waiting on standard input in every case, yet 3000 is never expected: a
        // field that began to prompt would print more or return it.
        const auto outcome = RunValidator([&] { return validate::IsPortValid(flags); }, "3000\n");
        EXPECT_EQ(outcome.value, c.value) << c.out;
        EXPECT_EQ(outcome.status, c.value ? std::nullopt : std::optional<int>(1)) << c.out;
        EXPECT_EQ(outcome.out, c.out);
    }
}

TEST(TypedInteger, ReadLikeADecimalInteger) {
    struct Case {
        const char* text;
        int64_t value;
    };
    // The whole text must be one decimal number with an optional sign. Leading zeros do not mean
    // octal, so "007" is 7. One above the largest 64-bit value gives 0, not the nearest limit.
    // Blanks, hexadecimal, separators, fractions, a lone sign and non-ASCII digits give 0 as well,
    // so the result alone cannot tell bad text from a typed "0".
    const Case cases[] = {
        {"42", 42},
        {"+7", 7},
        {"-3", -3},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", 0},
        {" 5", 0},
        {"5 ", 0},
        {"0x10", 0},
        {"1_000", 0},
        {"1.5", 0},
        {"-", 0},
        {"", 0},
        {"٣", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(validate::AnswerToInteger(c.text), c.value) << c.text;
}

TEST(EchoLine, NumberInBrightCyanBeforeItsUnit) {
    const cli::Context flags = Integer("timeout", 30).Context();
    // Colour is on for this run alone; RunValidator turns it off again afterwards, which the
    // plain-text comparisons elsewhere rely on.
    const auto outcome =
        RunValidator([&] { return validate::IsTimeoutValid(flags, Defaults::None); }, "",
                     console::Colouring::On);
    // The colour is reset before the "s", so the unit and the label stay plain.
    EXPECT_EQ(outcome.out, "⌚ Timeout → \x1b[96m30\x1b[0ms\n");
}

}  // namespace
