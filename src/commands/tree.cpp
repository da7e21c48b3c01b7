#include "commands/tree.h"

#include <concepts>
#include <string_view>

#include "cli/flag_names.h"
#include "commands/account.h"
#include "commands/fix.h"
#include "commands/function_deploy.h"
#include "commands/function_info.h"
#include "commands/function_local.h"
#include "commands/function_manage.h"
#include "commands/function_remote.h"
#include "commands/function_scaffold.h"
#include "commands/node.h"
#include "commands/public_endpoint.h"
#include "commands/status.h"
#include "commands/update.h"
#include "settings/settings.h"

namespace commands {
namespace {

using cli::Command;
using cli::Flag;
using cli::FlagKind;
using cli::HelpSub;
using cli::Visibility;
namespace flag = cli::flag;

Flag MakeFlag(std::string_view name, std::vector<std::string> aliases, FlagKind kind,
              std::string usage, std::string shown_default) {
    return Flag{std::string(name), std::move(aliases),       kind,
                std::move(usage),  std::move(shown_default), Visibility::Shown};
}

Flag StringFlag(std::string_view name, std::vector<std::string> aliases, std::string usage) {
    return MakeFlag(name, std::move(aliases), FlagKind::String, std::move(usage), "");
}

Flag IntegerFlag(std::string_view name, std::vector<std::string> aliases, std::string usage,
                 std::string shown_default) {
    return MakeFlag(name, std::move(aliases), FlagKind::Integer, std::move(usage),
                    std::move(shown_default));
}

Flag BooleanFlag(std::string_view name, std::vector<std::string> aliases, std::string usage) {
    return MakeFlag(name, std::move(aliases), FlagKind::Boolean, std::move(usage), "false");
}

// Takes the flag by value and returns it, so it can wrap a flag right inside a braced list, as in
// Hidden(StringFlag(...)).
Flag Hidden(Flag flag) {
    flag.visibility = Visibility::Hidden;
    return flag;
}

// A command's list of flags. The flags are taken by value and moved into the list: they are
// written in place as calls, so nothing is copied (an initializer list could only be copied
// out of, its elements being const).
template <std::same_as<Flag>... Each>
std::vector<Flag> Flags(Each... flags) {
    std::vector<Flag> out;
    out.reserve(sizeof...(flags));
    (out.push_back(std::move(flags)), ...);
    return out;
}

// A list of commands, taken by value and moved in as Flags() takes flags: a command owns its
// flags and subcommands, and a copy would copy every one of them. A command built beforehand
// under a name is passed with std::move.
template <std::same_as<Command>... Each>
std::vector<Command> Commands(Each... commands) {
    std::vector<Command> out;
    out.reserve(sizeof...(commands));
    (out.push_back(std::move(commands)), ...);
    return out;
}

Command MakeCommand(std::string name, std::string usage, std::string example,
                    std::vector<Flag> flags, cli::Action action, HelpSub help = HelpSub::Offered) {
    Command c;
    c.name = std::move(name);
    c.usage = std::move(usage);
    c.usage_example = std::move(example);
    c.SetFlags(std::move(flags));
    c.action = std::move(action);
    c.help_sub = help;
    return c;
}

// A command whose flags are made only when it runs or its help is shown. `make_flags` is
// written in place as a lambda without captures, which converts to the plain function pointer
// that Command keeps.
Command MakeCommand(std::string name, std::string usage, std::string example,
                    Command::FlagMaker make_flags, cli::Action action) {
    Command c = MakeCommand(std::move(name), std::move(usage), std::move(example), Flags(),
                            std::move(action));
    c.SetFlagMaker(make_flags);
    return c;
}

Flag IdFlag(std::string usage) {
    return StringFlag(flag::kId, {"i"}, std::move(usage));
}

// Listed last wherever a command offers it.
Flag JsonFlag() {
    return BooleanFlag(flag::kJson, {}, "prints one JSON document instead of lines, for scripts");
}

// On every command that asks for a confirmation.
Flag YesFlag() {
    return BooleanFlag(flag::kYes, {"y"}, "accepts the conditions without asking");
}

std::vector<Command> NodeCommands() {
    return Commands(
        MakeCommand("add", "assign a node to account", "vxcli node add -i '192.168.5.4'",
                    Flags(StringFlag(flag::kIp, {"i"}, "IP of VM/PC to active node"),
                          StringFlag(flag::kDescription, {"d"}, "description of node"),
                          Hidden(StringFlag(flag::kId, {"n"}, "ID of the node")),
                          Hidden(BooleanFlag(flag::kExternal, {"e"}, "assign an external node")),
                          JsonFlag()),
                    NodeAdd),
        MakeCommand("list", "lists all nodes on account", "vxcli node list", Flags(JsonFlag()),
                    NodeList),
        MakeCommand("delete", "delete a node from account", "vxcli node delete -i <hash>",
                    Flags(StringFlag(flag::kHash, {"i"}, "ID of node"), YesFlag(), JsonFlag()),
                    NodeDelete));
}

Flag TimeoutFlag() {
    return IntegerFlag(flag::kTimeout, {"t"}, "sets maximum execution time in seconds", "10");
}
Flag NameFlag() {
    return StringFlag(flag::kName, {"n"}, "sets name to be used in function");
}
Flag DescriptionFlag() {
    return StringFlag(flag::kDescription, {"d"}, "sets description of function");
}

// The function group is large: its commands' flags are made only for the command that runs
// or shows its help.
std::vector<Command> FunctionCommands() {
    Command public_command = MakeCommand(
        "public", "creates public endpoint to invoke to directly", "",
        [] { return Flags(IdFlag("ID of function"), YesFlag(), JsonFlag()); }, FunctionPublic);
    public_command.SetSubcommands(Commands(
        MakeCommand(
            "list", "lists all a given function's public endpoints", "",
            [] { return Flags(IdFlag("ID of function"), JsonFlag()); }, FunctionPublicList),
        MakeCommand(
            "delete", "deletes public endpoint", "vxcli function public delete -i ID",
            [] { return Flags(IdFlag("ID of endpoint"), JsonFlag()); }, FunctionPublicDelete)));

    return Commands(
        MakeCommand(
            "init", "generates a new function with the data provided",
            "vxcli function init -n NAME -l LANG -d 'DESCRIPTION'",
            [] {
                return Flags(StringFlag(flag::kLang, {"l"}, "sets language or template to use"),
                             NameFlag(), DescriptionFlag(),
                             BooleanFlag(flag::kOffline, {"o"}, "creates function in offline mode"),
                             BooleanFlag(flag::kNoFolder, {"nf"}, "uses current folder"),
                             Hidden(IntegerFlag(flag::kTimeout, {"t"},
                                                "sets maximum execution time in seconds", "0")),
                             JsonFlag());
            },
            FunctionInit),
        MakeCommand(
            "info", "shows information about current function", "",
            [] {
                return Flags(BooleanFlag(flag::kQuiet, {"q"}, "only print function ID"),
                             JsonFlag());
            },
            FunctionInfo),
        MakeCommand(
            "lang", "lists all available languages for function", "",
            [] { return Flags(JsonFlag()); }, FunctionLang),
        MakeCommand(
            "start", "starts function image to test locally",
            "vxcli function start -p 8080 -t 10 -l",
            [] {
                return Flags(
                    IntegerFlag(flag::kPort, {"p"}, "sets port to expose the function", "8080"),
                    TimeoutFlag(), BooleanFlag(flag::kLogs, {"l"}, "displays logs"),
                    IntegerFlag(flag::kCpu, {"c"}, "set number of cpu cores used for function",
                                "1"),
                    IntegerFlag(flag::kMemory, {"m"}, "sets megabytes of memory used for function",
                                "256"),
                    BooleanFlag(flag::kWatch, {},
                                "rebuilds and restarts the function when its folder changes"),
                    JsonFlag());
            },
            FunctionStart),
        MakeCommand("logs", "displays logs of local function", "", Flags(), FunctionLogs),
        MakeCommand(
            "stop", "stops function container running", "", [] { return Flags(JsonFlag()); },
            FunctionStop),
        MakeCommand(
            "edit", "changes name/description of current function", "vxcli function edit -n NAME",
            [] {
                // The time limit is asked for when the flag is absent: a script gives it here.
                return Flags(NameFlag(), DescriptionFlag(),
                             IntegerFlag(flag::kTimeout, {"t"},
                                         "sets maximum execution time in seconds", ""),
                             JsonFlag());
            },
            FunctionEdit),
        MakeCommand(
            "invoke", "invokes a remote function",
            "vxcli function invoke -i ID -b '{\"key\":\"value\"}'",
            [] {
                return Flags(
                    IdFlag("id of function to invoke"),
                    StringFlag(flag::kBody, {"b"}, "set body to be sent to function"),
                    StringFlag(flag::kQuery, {"q"}, "set query params to be sent to function"),
                    BooleanFlag(flag::kNoBody, {}, "do not send body to function"),
                    BooleanFlag(flag::kNoQuery, {}, "do not send query params to function"),
                    JsonFlag());
            },
            FunctionInvoke),
        MakeCommand(
            "result", "gets result of task using it's ID", "vxcli function result -i ID",
            [] { return Flags(IdFlag("ID of task"), JsonFlag()); }, FunctionResult),
        MakeCommand(
            "deploy", "builds and pushes multi-arch container images", "",
            [] {
                return Flags(StringFlag(flag::kArch, {"c"}, "arch to build function"),
                             Hidden(BooleanFlag(flag::kQuiet, {"q"}, "")), JsonFlag());
            },
            FunctionDeploy),
        std::move(public_command),
        MakeCommand(
            "list", "lists all functions", "vxcli function list", [] { return Flags(JsonFlag()); },
            FunctionList),
        MakeCommand(
            "delete", "deletes function", "",
            [] {
                return Flags(IdFlag("ID of function"),
                             BooleanFlag(flag::kForce, {"f"}, "deletes current folder"), YesFlag(),
                             JsonFlag());
            },
            FunctionDelete),
        MakeCommand(
            "restore", "restores function by ID", "vxcli function restore -i ID",
            [] {
                return Flags(IdFlag("ID of function"),
                             BooleanFlag(flag::kQuiet, {"q"}, "choose to only restore config file"),
                             JsonFlag());
            },
            FunctionRestore),
        MakeCommand(
            "sync", "syncs function from server", "vxcli function sync",
            [] { return Flags(JsonFlag()); }, FunctionSync),
        MakeCommand(
            "tasks", "lists all tasks", "vxcli function tasks",
            [] { return Flags(IdFlag("ID of function"), JsonFlag()); }, FunctionTasks),
        MakeCommand(
            "builds", "lists all function builds", "vxcli function builds",
            [] { return Flags(IdFlag("id of function"), JsonFlag()); }, FunctionBuilds),
        MakeCommand(
            "metrics", "gets metrics of a function", "vxcli function metrics -i ID",
            [] { return Flags(IdFlag("ID of function"), JsonFlag()); }, FunctionMetrics),
        MakeCommand(
            "capabilities", "change capabilities of function", "vxcli function capabilities -t 10",
            [] {
                // The ID is asked for outside a function folder: a script gives it here.
                return Flags(
                    TimeoutFlag(),
                    IntegerFlag(flag::kCpu, {"c"}, "sets number of cpu cores used for function",
                                "1"),
                    IntegerFlag(flag::kMemory, {"m"}, "sets megabytes of memory used for function",
                                "256"),
                    BooleanFlag(flag::kPrivileged, {"p"},
                                "sets privileged mode for function, running on VX hardware."),
                    BooleanFlag(
                        flag::kSelfHosted, {"sh"},
                        "sets self-hosted execution for function, running on your hardware."),
                    BooleanFlag(flag::kSync, {}, "sets active sync mode for function"),
                    IdFlag("ID of function"), JsonFlag());
            },
            FunctionCapabilities));
}

}  // namespace

cli::App BuildApp(const std::string& version) {
    cli::App app;
    app.name = "vxcli";
    app.usage = settings::Get(settings::Key::Tagline);
    app.version = version;
    app.global_flags = Flags(Hidden(BooleanFlag(flag::kPlain, {}, "plain tty")));

    Command node = MakeCommand("node", "manage node settings", "", Flags(), nullptr, HelpSub::None);
    node.SetSubcommandMaker(NodeCommands);
    Command function =
        MakeCommand("function", "manage functions", "", Flags(), nullptr, HelpSub::None);
    function.aliases = {"fx"};
    function.SetSubcommandMaker(FunctionCommands);
    Command fix = MakeCommand("fix", "solves build problems", "", Flags(), Fix, HelpSub::None);
    fix.visibility = Visibility::Hidden;

    app.commands = Commands(
        MakeCommand("login", "you must login to start using Vexa", "vxcli login -k key",
                    Flags(StringFlag(flag::kKey, {"k"},
                                     "API Key to sign in with, get this from your account..."),
                          JsonFlag()),
                    Login, HelpSub::None),
        MakeCommand(
            "logout", "logout to stop using Vexa", "",
            Flags(BooleanFlag(flag::kQuiet, {"q"}, "omit confirmation"), YesFlag(), JsonFlag()),
            Logout, HelpSub::None),
        std::move(node), MakeCommand("info", "gets info of user", "", Flags(JsonFlag()), Info),
        MakeCommand("status", "lists all running functions", "", Flags(JsonFlag()), Status),
        std::move(function), std::move(fix),
        MakeCommand(
            "update", "check if a newer version is available", "",
            Flags(Hidden(StringFlag(flag::kVersion, {"v"}, "version to be installed")),
                  Hidden(BooleanFlag(flag::kForce, {"f"}, "reinstall version")), JsonFlag()),
            Update, HelpSub::None),
        MakeCommand("env", "changes environment prod/sandbox", "",
                    Flags(StringFlag(flag::kName, {"n"}, "set name of environment prod/sandbox"),
                          JsonFlag()),
                    Env, HelpSub::None));
    return app;
}

}  // namespace commands
