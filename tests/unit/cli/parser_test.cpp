/*
 * Drives cli::Run with whole command lines and checks which action ran, what its context held and
 * with what status the run ended. Parse builds a new Recorder and command tree for each line; the
 * tree's before hook and actions append to one string, so that string also shows their order. A
 * run that ends early arrives as a console::ExitRequest, which Parse turns into a status in the
 * Outcome. The last test builds an app of its own, to count how often a group's children are made.
 */
#include <gtest/gtest.h>

#include <optional>

#include "cli/command.h"
#include "console/exit.h"

namespace {

using cli::FlagKind;
using cli::Visibility;

// Flags and subcommands are added by the caller afterwards; a group with nothing to run of its own
// passes nullptr as the action.
cli::Command Leaf(std::string name, std::string usage, cli::Action action,
                  cli::HelpSub help_sub = cli::HelpSub::Offered) {
    cli::Command command;
    command.name = std::move(name);
    command.usage = std::move(usage);
    command.action = std::move(action);
    command.help_sub = help_sub;
    return command;
}

// A small tree that records what the selected action saw.
struct Recorder {
    // Appended to, never assigned, so a normal run reads "[hook]start" and a missing or repeated
    // step shows.
    std::string ran;
    // Set by actions alone; it stays a default context when help is shown or the parser refuses
    // the line.
    cli::Context seen;
};

// The hook and the actions hold a reference to rec, so it must outlive every run of the returned
// app.
cli::App TestApp(Recorder& rec) {
    auto record = [&rec](std::string name) {
        // The name is captured by value because the parameter is gone once the outer lambda
        // returns.
        return [&rec, name](const cli::Context& ctx) {
            rec.ran += name;
            rec.seen = ctx;
        };
    };
    cli::App app;
    app.name = "vxcli";
    app.version = "26.01.28";
    app.global_flags = {{"plain", {}, FlagKind::Boolean, "plain tty", "false", Visibility::Hidden}};
    // The marker depends on a global flag, which shows that global flags are already parsed when
    // the hook runs.
    app.before = [&rec](const cli::Context& ctx) {
        rec.ran += ctx.Boolean("plain") ? "[plain]" : "[hook]";
    };
    cli::Command start = Leaf("start", "starts", record("start"));
    // The default is text here: the cases below expect Integer("port") to be 0, not 8080, when the
    // flag is absent. With "n" defined too, "-nf" must match as one whole alias.
    start.SetFlags({{"port", {"p"}, FlagKind::Integer, "port", "8080", Visibility::Shown},
                    {"logs", {"l"}, FlagKind::Boolean, "logs", "false", Visibility::Shown},
                    {"name", {"n"}, FlagKind::String, "name", "", Visibility::Shown},
                    {"no-folder", {"nf"}, FlagKind::Boolean, "", "false", Visibility::Shown},
                    {"secret", {}, FlagKind::String, "", "", Visibility::Hidden}});
    cli::Command pub = Leaf("public", "public", record("public"));
    pub.SetSubcommands({Leaf("list", "list", record("public list"))});
    cli::Command fn = Leaf("function", "functions", nullptr, cli::HelpSub::None);
    fn.aliases = {"fx"};
    // The braces copy the commands, so start and pub must have their flags and children before
    // this line.
    fn.SetSubcommands({start, pub});
    app.commands = {fn};
    return app;
}

struct Outcome {
    std::optional<int> exit;  // status when the parser ended the process
    std::string ran;
    cli::Context seen;
};

// Both streams are captured to keep help and usage text out of the test log, and both captures end
// after the catch, whether or not the run threw; gtest allows one capture of a stream at a time.
Outcome Parse(std::vector<std::string> args) {
    Recorder rec;
    const cli::App app = TestApp(rec);
    args.insert(args.begin(), "vxcli");
    Outcome out;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        cli::Run(app, args);
    } catch (const console::ExitRequest& e) {
        out.exit = e.status;
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    out.ran = rec.ran;
    out.seen = rec.seen;
    return out;
}

TEST(Parser, FlagsAliasesAndValues) {
    struct Case {
        std::vector<std::string> args;
        std::string ran;
        int64_t port;
        bool logs;
        std::string name;
    };
    // One dash or two mean the same, and a value may follow "=" or be the next word, even one like
    // "-l". Flags end at the first plain word or at "--": after "extra", "-p 1" leaves the port at
    // 0. Numbers follow their prefix, so 010 is 8 and 0b11 is 3.
    const Case cases[] = {
        {{"function", "start"}, "[hook]start", 0, false, ""},
        {{"fx", "start", "-p", "9000"}, "[hook]start", 9000, false, ""},
        {{"fx", "start", "--port=0x10", "-l"}, "[hook]start", 16, true, ""},
        {{"fx", "start", "--p", "010", "--logs=false"}, "[hook]start", 8, false, ""},
        {{"fx", "start", "-port=0b11", "-logs=true", "-n", "-l"}, "[hook]start", 3, true, "-l"},
        {{"fx", "start", "-n=a=b", "extra", "-p", "1"}, "[hook]start", 0, false, "a=b"},
        {{"fx", "start", "--", "-p", "1"}, "[hook]start", 0, false, ""},
        {{"--plain", "fx", "start", "-nf"}, "[plain]start", 0, false, ""},
        {{"fx", "public"}, "[hook]public", 0, false, ""},
        {{"fx", "public", "whatever"}, "[hook]public", 0, false, ""},
        {{"fx", "public", "list"}, "[hook]public list", 0, false, ""},
    };
    for (const auto& c : cases) {
        const Outcome out = Parse(c.args);
        const std::string label = testing::PrintToString(c.args);
        // Tests that no status is present at all, so an exit with status 0 would fail as well.
        EXPECT_FALSE(out.exit) << label;
        EXPECT_EQ(out.ran, c.ran) << label;
        EXPECT_EQ(out.seen.Integer("port"), c.port) << label;
        EXPECT_EQ(out.seen.Boolean("logs"), c.logs) << label;
        EXPECT_EQ(out.seen.String("name"), c.name) << label;
    }
    EXPECT_TRUE(Parse({"fx", "start", "-nf"}).seen.Boolean("no-folder"));
    EXPECT_TRUE(Parse({"fx", "start", "--secret", "x"}).seen.IsSet("secret"));
    EXPECT_EQ(Parse({"fx", "start", "a", "b"}).seen.Args(), (std::vector<std::string>{"a", "b"}));
}

TEST(Parser, UsageErrorsEndWithStatusOneAndRunNothing) {
    // A flag counts only at its own level: "--plain" after start and "--port" before it are both
    // refused.
    const std::vector<std::vector<std::string>> cases = {
        {"fx", "start", "-p", "abc"},   {"fx", "start", "-p"},        {"fx", "start", "--nope"},
        {"fx", "start", "-n"},          {"fx", "start", "-l=maybe"},  {"fx", "start", "---p", "1"},
        {"fx", "start", "-=x"},         {"fx", "start", "--plain"},   {"--nope"},
        {"fx", "--port", "1", "start"}, {"fx", "start", "-p", "1.5"},
    };
    for (const auto& args : cases) {
        const Outcome out = Parse(args);
        EXPECT_EQ(out.exit, 1) << testing::PrintToString(args);
        // Looks for "start" rather than an empty string, since the hook may have run before the
        // error was found.
        EXPECT_EQ(out.ran.find("start"), std::string::npos) << testing::PrintToString(args);
    }
}

TEST(Parser, UnknownCommandsAndHelp) {
    EXPECT_EQ(Parse({"help"}).exit, 1);
    EXPECT_EQ(Parse({"nope"}).exit, 1);
    EXPECT_EQ(Parse({"fx", "nope"}).exit, 1);
    EXPECT_EQ(Parse({"fx", "help"}).exit, 1);  // function offers no help word
    // A group without an action returns normally instead of ending the process.
    EXPECT_FALSE(Parse({"fx"}).exit);
    EXPECT_EQ(Parse({"fx", "start", "help"}).ran, "[hook]");  // help shown, action not run
    EXPECT_EQ(Parse({"fx", "start", "-h"}).ran, "[hook]");
    EXPECT_EQ(Parse({"--help", "fx", "start"}).ran, "");  // hook skipped for top-level help
    EXPECT_EQ(Parse({"-v"}).ran, "");
}

// A group's maker runs only for command lines that enter the group, and once.
int makes = 0;
// At namespace scope because the maker is a plain function and can capture nothing.
std::string lazy_ran;
std::vector<cli::Command> MakeLazyGroup() {
    ++makes;
    return {Leaf("go", "goes", [](const cli::Context&) { lazy_ran += "go"; })};
}

TEST(Parser, GroupsAreMadeWhenEntered) {
    cli::App app;
    app.name = "vxcli";
    app.version = "1.0";
    cli::Command lazy = Leaf("lazy", "lazy group", nullptr, cli::HelpSub::None);
    lazy.SetSubcommandMaker(MakeLazyGroup);
    cli::Command other = Leaf("other", "other", [](const cli::Context&) {});
    app.commands = {lazy, other};
    // Reset here so that the counts also hold when the test is repeated in one process.
    makes = 0;
    lazy_ran.clear();
    testing::internal::CaptureStdout();
    cli::Run(app, {"vxcli", "other"});
    cli::Run(app, {"vxcli", "--help"});
    EXPECT_EQ(makes, 0);
    // Both runs enter the group on the same app, yet the maker may run only once: the second must
    // use the children made by the first.
    cli::Run(app, {"vxcli", "lazy", "go"});
    cli::Run(app, {"vxcli", "lazy", "--help"});
    const std::string help = testing::internal::GetCapturedStdout();
    EXPECT_EQ(makes, 1);
    EXPECT_EQ(lazy_ran, "go");
    // The text holds the output of all four runs, but only the group's own help can list "go"
    // first.
    EXPECT_NE(help.find("COMMANDS:\n   go"), std::string::npos) << help;
}

}  // namespace
