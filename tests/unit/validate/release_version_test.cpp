/*
 * Tries the rule for release numbers first as a plain predicate over strings, then through the
 * validator that reads the version flag. RunValidator reports the returned value, the exit status
 * and the printed text, so a case that ends the process can be compared like one that returns.
 */
#include <gtest/gtest.h>

#include "validate/harness.h"
#include "validate/release_version.h"

namespace {

using validate_test::ErrorLines;
using validate_test::FlagSet;
using validate_test::RunValidator;

TEST(ReleaseNumberForm, NeedsThreeNumbersAndAcceptsASuffix) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The form is fixed at the start and open at the end: "2026.1.3x" passes, while "v26.01.28"
    // and a leading blank fail. The third part must begin with an ASCII digit, so "26.01.x8"
    // fails.
    const std::vector<Case> cases = {
        {"26.01.28", true},   {"26.01.28-rc1", true}, {"1.2.3", true},     {"2026.1.3x", true},
        {"26.01.2", true},    {"26.01", false},       {"26.01.", false},   {"26..28", false},
        {".01.28", false},    {"v26.01.28", false},   {"abc", false},      {"", false},
        {" 26.01.28", false}, {"26-01-28", false},    {"٢٦.٠١.٢٨", false}, {"26.01.x8", false},
    };
    for (const auto& c : cases) EXPECT_EQ(validate::HasVersionForm(c.text), c.valid) << c.text;
}

TEST(ReleaseNumberFlag, ChecksOnlyAGivenValue) {
    struct Case {
        std::string label;
        FlagSet flags;
        // An empty inner optional means the validator returned without a version, which is what an
        // absent flag gives; a flag given as "" ends the process instead.
        std::optional<std::optional<std::string>> value;  // nothing: the process ends
        std::string out;
    };
    const std::string kInvalid = ErrorLines("INVALID_VERSION", "version entered is invalid!");
    const std::vector<Case> cases = {
        {"absent", {}, std::optional<std::string>(), ""},
        {"valid", FlagSet{{{"version", "26.01.29"}}}, std::optional<std::string>("26.01.29"), ""},
        {"suffix", FlagSet{{{"version", "26.01.29b"}}}, std::optional<std::string>("26.01.29b"),
         ""},
        {"two numbers", FlagSet{{{"version", "26.01"}}}, std::nullopt, kInvalid},
        {"no digits", FlagSet{{{"version", "latest"}}}, std::nullopt, kInvalid},
        {"given empty", FlagSet{{{"version", ""}}}, std::nullopt, kInvalid},
    };
    for (const auto& c : cases) {
        const cli::Context flags = c.flags.Context();
        const auto outcome = RunValidator([&] { return validate::IsVersionFlagValid(flags); });
        EXPECT_EQ(outcome.value, c.value) << c.label;
        // Only the outer optional is tested here, so "absent" expects no exit status.
        EXPECT_EQ(outcome.status, c.value ? std::nullopt : std::optional<int>(1)) << c.label;
        EXPECT_EQ(outcome.out, c.out) << c.label;
    }
}

}  // namespace
