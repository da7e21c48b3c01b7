#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"

namespace {

TEST(Integer, GoStylePrefixes) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    };
    // The prefix picks the base: 0x1F is 16 + 15 = 31, and a bare leading zero means octal, so 017
    // is 15 and 08 is refused. One underscore may stand between digits or after a prefix, not at
    // an end or doubled.
    const Case cases[] = {
        {"8080", 8080},
        {"-1", -1},
        {"+7", 7},
        {"0x1F", 31},
        {"0X1f", 31},
        {"0o17", 15},
        {"017", 15},
        {"0b101", 5},
        {"0", 0},
        {"-0x10", -16},
        {"1_000", 1000},
        {"0x_ff", 255},
        {"00", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"08", std::nullopt},
        {"0x", std::nullopt},
        {"0b2", std::nullopt},
        {"1_", std::nullopt},
        {"_1", std::nullopt},
        {"1__0", std::nullopt},
        {"12abc", std::nullopt},
        {"1.5", std::nullopt},
        {" 1", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::ParseInteger(c.text), c.value) << c.text;
}

// The flags of a command as the parser leaves them: its declared flags, their values, its words.
struct Declared {
    std::vector<cli::Flag> flags = {
        {"port", {"p"}, cli::FlagKind::Integer, "", "8080", cli::Visibility::Shown},
        {"logs", {"l"}, cli::FlagKind::Boolean, "", "false", cli::Visibility::Shown},
        {"name", {"n"}, cli::FlagKind::String, "", "", cli::Visibility::Shown},
    };
    std::vector<std::string> path = {"vxcli", "function", "start"};
    cli::Context context;

    Declared() {
        context.SetInteger("port", 9000);
        context.Set("logs", "true");
        context.Declare(flags, path);
    }
};

TEST(Context, ReadsTheFlagsItsCommandDeclares) {
    const Declared declared;
    const cli::Context& flags = declared.context;
    EXPECT_EQ(flags.Integer("port"), 9000);
    EXPECT_TRUE(flags.Boolean("logs"));
    EXPECT_EQ(flags.String("name"), "");
    EXPECT_TRUE(flags.IsSet("port"));
    EXPECT_FALSE(flags.IsSet("name"));
}

// A name the command does not declare, or a flag read as another kind, would read as empty, 0 or
// false and go unnoticed: it stops the program with the flag and the command named.
TEST(ContextDeathTest, ReadingAFlagTheCommandDoesNotDeclareStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        void (*read)(const cli::Context&);
        const char* message;
    };
    const Case cases[] = {
        {"misspelt boolean", [](const cli::Context& c) { (void)c.Boolean("log"); },
         "internal error: 'vxcli function start' reads the flag --log, which it does not "
         "declare"},
        {"undeclared string", [](const cli::Context& c) { (void)c.String("json"); },
         "reads the flag --json, which it does not declare"},
        {"undeclared integer", [](const cli::Context& c) { (void)c.Integer("timeout"); },
         "reads the flag --timeout, which it does not declare"},
        {"undeclared, asked if set", [](const cli::Context& c) { (void)c.IsSet("id"); },
         "reads the flag --id, which it does not declare"},
        {"an alias is not a name", [](const cli::Context& c) { (void)c.Integer("p"); },
         "reads the flag --p, which it does not declare"},
        {"integer of a boolean", [](const cli::Context& c) { (void)c.Integer("logs"); },
         "'vxcli function start' reads its flag --logs as an integer, but declares it a "
         "boolean"},
        {"boolean of a string", [](const cli::Context& c) { (void)c.Boolean("name"); },
         "reads its flag --name as a boolean, but declares it a string"},
        {"string of an integer", [](const cli::Context& c) { (void)c.String("port"); },
         "reads its flag --port as a string, but declares it an integer"},
    };
    for (const Case& c : cases) {
        EXPECT_DEATH(
            {
                const Declared declared;
                c.read(declared.context);
            },
            c.message)
            << c.what;
    }
}

// Hand-built contexts (the validators' tests) and copies, which may outlive the parser's flags,
// declare nothing and read every name.
TEST(Context, WithoutDeclaredFlagsReadsEveryName) {
    cli::Context hand_built;
    hand_built.Set("name", "fn");
    EXPECT_EQ(hand_built.String("name"), "fn");
    EXPECT_FALSE(hand_built.Boolean("json"));

    cli::Context copy;
    {
        const Declared declared;
        copy = declared.context;
    }
    EXPECT_EQ(copy.Integer("port"), 9000);
    EXPECT_EQ(copy.Integer("timeout"), 0);
    EXPECT_FALSE(copy.IsSet("id"));
}

}  // namespace
