#include "commands/tree.h"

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

Flag MakeFlag(std::string name, std::vector<std::string> aliases, FlagKind kind, std::string usage,
              std::string shown_default) {
    return Flag{std::move(name),  std::move(aliases),       kind,
                std::move(usage), std::move(shown_default), Visibility::Shown};
}

Flag StringFlag(std::string name, std::vector<std::string> aliases, std::string usage) {
    return MakeFlag(std::move(name), std::move(aliases), FlagKind::String, std::move(usage), "");
}

Flag IntegerFlag(std::string name, std::vector<std::string> aliases, std::string usage,
                 std::string shown_default) {
    return MakeFlag(std::move(name), std::move(aliases), FlagKind::Integer, std::move(usage),
                    std::move(shown_default));
}

Flag BooleanFlag(std::string name, std::vector<std::string> aliases, std::string usage) {
    return MakeFlag(std::move(name), std::move(aliases), FlagKind::Boolean, std::move(usage),
                    "false");
}

Flag Hidden(Flag flag) {
    flag.visibility = Visibility::Hidden;
    return flag;
}

// One flag of a command's list, taken over like the commands below; a flag named once and
// shared by several commands is copied.
struct TakenFlag {
    mutable Flag flag;
    TakenFlag(Flag&& f) : flag(std::move(f)) {}
    TakenFlag(const Flag& f) : flag(f) {}
};

std::vector<Flag> Flags(std::initializer_list<TakenFlag> flags) {
    std::vector<Flag> out;
    out.reserve(flags.size());
    for (const TakenFlag& entry : flags) out.push_back(std::move(entry.flag));
    return out;
}

Command MakeCommand(std::string name, std::string usage, std::string example,
                    std::initializer_list<TakenFlag> flags, cli::Action action,
                    HelpSub help = HelpSub::Offered) {
    Command c;
    c.name = std::move(name);
    c.usage = std::move(usage);
    c.usage_example = std::move(example);
    c.SetFlags(Flags(flags));
    c.action = std::move(action);
    c.help_sub = help;
    return c;
}

// A command whose flags are made only when it runs or its help is shown.
Command MakeCommand(std::string name, std::string usage, std::string example,
                    std::vector<Flag> (*make_flags)(), cli::Action action) {
    Command c =
        MakeCommand(std::move(name), std::move(usage), std::move(example), {}, std::move(action));
    c.SetFlagMaker(make_flags);
    return c;
}

// One entry of a list of commands, taken over rather than copied: a command owns its flags and
// subcommands, and copying the tree out of an initializer list would copy every one of them.
// Named commands in the list are taken over too; they are built only to be put there.
struct Taken {
    mutable Command command;
    Taken(Command&& c) : command(std::move(c)) {}
    Taken(Command& c) : command(std::move(c)) {}
};

std::vector<Command> Commands(std::initializer_list<Taken> list) {
    std::vector<Command> commands;
    commands.reserve(list.size());
    for (const Taken& entry : list) commands.push_back(std::move(entry.command));
    return commands;
}

Flag IdFlag(std::string usage) {
    return StringFlag("id", {"i"}, std::move(usage));
}

// Listed last wherever a command offers it.
Flag JsonFlag() {
    return BooleanFlag("json", {}, "prints one JSON document instead of lines, for scripts");
}

// On every command that asks for a confirmation.
Flag YesFlag() {
    return BooleanFlag("yes", {"y"}, "accepts the conditions without asking");
}

std::vector<Command> NodeCommands() {
    return Commands({
        MakeCommand("add", "assign a node to account", "vxcli node add -i '192.168.5.4'",
                    {StringFlag("ip", {"i"}, "IP of VM/PC to active node"),
                     StringFlag("description", {"d"}, "description of node"),
                     Hidden(StringFlag("id", {"n"}, "ID of the node")),
                     Hidden(BooleanFlag("external", {"e"}, "assign an external node")), JsonFlag()},
                    NodeAdd),
        MakeCommand("list", "lists all nodes on account", "vxcli node list", {JsonFlag()},
                    NodeList),
        MakeCommand("delete", "delete a node from account", "vxcli node delete -i <hash>",
                    {StringFlag("hash", {"i"}, "ID of node"), YesFlag(), JsonFlag()}, NodeDelete),
    });
}

Flag TimeoutFlag() {
    return IntegerFlag("timeout", {"t"}, "sets maximum execution time in seconds", "10");
}
Flag NameFlag() {
    return StringFlag("name", {"n"}, "sets name to be used in function");
}
Flag DescriptionFlag() {
    return StringFlag("description", {"d"}, "sets description of function");
}

// The function group is large: its commands' flags are made only for the command that runs
// or shows its help.
std::vector<Command> FunctionCommands() {
    Command public_command = MakeCommand(
        "public", "creates public endpoint to invoke to directly", "",
        +[] {
            return Flags({IdFlag("ID of function"), YesFlag(), JsonFlag()});
        },
        FunctionPublic);
    public_command.SetSubcommands(Commands({
        MakeCommand(
            "list", "lists all a given function's public endpoints", "",
            +[] {
                return Flags({IdFlag("ID of function"), JsonFlag()});
            },
            FunctionPublicList),
        MakeCommand(
            "delete", "deletes public endpoint", "vxcli function public delete -i ID",
            +[] {
                return Flags({IdFlag("ID of endpoint"), JsonFlag()});
            },
            FunctionPublicDelete),
    }));

    return Commands({
        MakeCommand(
            "init", "generates a new function with the data provided",
            "vxcli function init -n NAME -l LANG -d 'DESCRIPTION'",
            +[] {
                return Flags({StringFlag("lang", {"l"}, "sets language or template to use"),
                              NameFlag(), DescriptionFlag(),
                              BooleanFlag("offline", {"o"}, "creates function in offline mode"),
                              BooleanFlag("no-folder", {"nf"}, "uses current folder"),
                              Hidden(IntegerFlag("timeout", {"t"},
                                                 "sets maximum execution time in seconds", "0")),
                              JsonFlag()});
            },
            FunctionInit),
        MakeCommand(
            "info", "shows information about current function", "",
            +[] {
                return Flags({BooleanFlag("quiet", {"q"}, "only print function ID"), JsonFlag()});
            },
            FunctionInfo),
        MakeCommand(
            "lang", "lists all available languages for function", "",
            +[] { return Flags({JsonFlag()}); }, FunctionLang),
        MakeCommand(
            "start", "starts function image to test locally",
            "vxcli function start -p 8080 -t 10 -l",
            +[] {
                return Flags(
                    {IntegerFlag("port", {"p"}, "sets port to expose the function", "8080"),
                     TimeoutFlag(), BooleanFlag("logs", {"l"}, "displays logs"),
                     IntegerFlag("cpu", {"c"}, "set number of cpu cores used for function", "1"),
                     IntegerFlag("memory", {"m"}, "sets megabytes of memory used for function",
                                 "256"),
                     BooleanFlag("watch", {},
                                 "rebuilds and restarts the function when its folder changes"),
                     JsonFlag()});
            },
            FunctionStart),
        MakeCommand("logs", "displays logs of local function", "", {}, FunctionLogs),
        MakeCommand(
            "stop", "stops function container running", "", +[] { return Flags({JsonFlag()}); },
            FunctionStop),
        MakeCommand(
            "edit", "changes name/description of current function", "vxcli function edit -n NAME",
            +[] {
                // The time limit is asked for when the flag is absent: a script gives it here.
                return Flags(
                    {NameFlag(), DescriptionFlag(),
                     IntegerFlag("timeout", {"t"}, "sets maximum execution time in seconds", ""),
                     JsonFlag()});
            },
            FunctionEdit),
        MakeCommand(
            "invoke", "invokes a remote function",
            "vxcli function invoke -i ID -b '{\"key\":\"value\"}'",
            +[] {
                return Flags({IdFlag("id of function to invoke"),
                              StringFlag("body", {"b"}, "set body to be sent to function"),
                              StringFlag("query", {"q"}, "set query params to be sent to function"),
                              BooleanFlag("no-body", {}, "do not send body to function"),
                              BooleanFlag("no-query", {}, "do not send query params to function"),
                              JsonFlag()});
            },
            FunctionInvoke),
        MakeCommand(
            "result", "gets result of task using it's ID", "vxcli function result -i ID",
            +[] {
                return Flags({IdFlag("ID of task"), JsonFlag()});
            },
            FunctionResult),
        MakeCommand(
            "deploy", "builds and pushes multi-arch container images", "",
            +[] {
                return Flags({StringFlag("arch", {"c"}, "arch to build function"),
                              Hidden(BooleanFlag("quiet", {"q"}, "")), JsonFlag()});
            },
            FunctionDeploy),
        public_command,
        MakeCommand(
            "list", "lists all functions", "vxcli function list",
            +[] { return Flags({JsonFlag()}); }, FunctionList),
        MakeCommand(
            "delete", "deletes function", "",
            +[] {
                return Flags({IdFlag("ID of function"),
                              BooleanFlag("force", {"f"}, "deletes current folder"), YesFlag(),
                              JsonFlag()});
            },
            FunctionDelete),
        MakeCommand(
            "restore", "restores function by ID", "vxcli function restore -i ID",
            +[] {
                return Flags({IdFlag("ID of function"),
                              BooleanFlag("quiet", {"q"}, "choose to only restore config file"),
                              JsonFlag()});
            },
            FunctionRestore),
        MakeCommand(
            "sync", "syncs function from server", "vxcli function sync",
            +[] { return Flags({JsonFlag()}); }, FunctionSync),
        MakeCommand(
            "tasks", "lists all tasks", "vxcli function tasks",
            +[] {
                return Flags({IdFlag("ID of function"), JsonFlag()});
            },
            FunctionTasks),
        MakeCommand(
            "builds", "lists all function builds", "vxcli function builds",
            +[] {
                return Flags({IdFlag("id of function"), JsonFlag()});
            },
            FunctionBuilds),
        MakeCommand(
            "metrics", "gets metrics of a function", "vxcli function metrics -i ID",
            +[] {
                return Flags({IdFlag("ID of function"), JsonFlag()});
            },
            FunctionMetrics),
        MakeCommand(
            "capabilities", "change capabilities of function", "vxcli function capabilities -t 10",
            +[] {
                // The ID is asked for outside a function folder: a script gives it here.
                return Flags(
                    {TimeoutFlag(),
                     IntegerFlag("cpu", {"c"}, "sets number of cpu cores used for function", "1"),
                     IntegerFlag("memory", {"m"}, "sets megabytes of memory used for function",
                                 "256"),
                     BooleanFlag("privileged", {"p"},
                                 "sets privileged mode for function, running on VX hardware."),
                     BooleanFlag(
                         "self-hosted", {"sh"},
                         "sets self-hosted execution for function, running on your hardware."),
                     BooleanFlag("sync", {}, "sets active sync mode for function"),
                     IdFlag("ID of function"), JsonFlag()});
            },
            FunctionCapabilities),
    });
}

}  // namespace

cli::App BuildApp(const std::string& version) {
    cli::App app;
    app.name = "vxcli";
    app.usage = settings::Get(settings::Key::Tagline);
    app.version = version;
    app.global_flags = {Hidden(BooleanFlag("plain", {}, "plain tty"))};

    Command node = MakeCommand("node", "manage node settings", "", {}, nullptr, HelpSub::None);
    node.SetSubcommandMaker(NodeCommands);
    Command function = MakeCommand("function", "manage functions", "", {}, nullptr, HelpSub::None);
    function.aliases = {"fx"};
    function.SetSubcommandMaker(FunctionCommands);
    Command fix = MakeCommand("fix", "solves build problems", "", {}, Fix, HelpSub::None);
    fix.visibility = Visibility::Hidden;

    app.commands = Commands({
        MakeCommand(
            "login", "you must login to start using Vexa", "vxcli login -k key",
            {StringFlag("key", {"k"}, "API Key to sign in with, get this from your account..."),
             JsonFlag()},
            Login, HelpSub::None),
        MakeCommand("logout", "logout to stop using Vexa", "",
                    {BooleanFlag("quiet", {"q"}, "omit confirmation"), YesFlag(), JsonFlag()},
                    Logout, HelpSub::None),
        node,
        MakeCommand("info", "gets info of user", "", {JsonFlag()}, Info),
        MakeCommand("status", "lists all running functions", "", {JsonFlag()}, Status),
        function,
        fix,
        MakeCommand("update", "check if a newer version is available", "",
                    {Hidden(StringFlag("version", {"v"}, "version to be installed")),
                     Hidden(BooleanFlag("force", {"f"}, "reinstall version")), JsonFlag()},
                    Update, HelpSub::None),
        MakeCommand("env", "changes environment prod/sandbox", "",
                    {StringFlag("name", {"n"}, "set name of environment prod/sandbox"), JsonFlag()},
                    Env, HelpSub::None),
    });
    return app;
}

}  // namespace commands
