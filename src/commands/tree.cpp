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
#include "commands/pending.h"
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

constexpr auto S = FlagKind::String;
constexpr auto I = FlagKind::Integer;
constexpr auto B = FlagKind::Boolean;

Flag F(std::string name, std::vector<std::string> aliases, FlagKind kind, std::string usage,
       std::string shown_default = "", bool hidden = false) {
    return Flag{std::move(name),  std::move(aliases),       kind,
                std::move(usage), std::move(shown_default), hidden};
}

Flag Hidden(Flag flag) {
    flag.hidden = true;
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

Command C(std::string name, std::string usage, std::string example,
          std::initializer_list<TakenFlag> flags, cli::Action action,
          HelpSub help = HelpSub::Offered) {
    Command c;
    c.name = std::move(name);
    c.usage = std::move(usage);
    c.usage_example = std::move(example);
    c.flags = Flags(flags);
    c.action = std::move(action);
    c.help_sub = help;
    return c;
}

// A command whose flags are made only when it runs or its help is shown.
Command C(std::string name, std::string usage, std::string example,
          std::vector<Flag> (*make_flags)(), cli::Action action) {
    Command c = C(std::move(name), std::move(usage), std::move(example), {}, std::move(action));
    c.make_flags = make_flags;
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
    return F("id", {"i"}, S, std::move(usage));
}

std::vector<Command> NodeCommands() {
    return Commands({
        C("add", "assign a node to account", "vxcli node add -i '192.168.5.4'",
          {F("ip", {"i"}, S, "IP of VM/PC to active node"),
           F("description", {"d"}, S, "description of node"),
           Hidden(F("id", {"n"}, S, "ID of the node")),
           Hidden(F("external", {"e"}, B, "assign an external node", "false"))},
          NodeAdd),
        C("list", "lists all nodes on account", "vxcli node list", {}, NodeList),
        C("delete", "delete a node from account", "vxcli node delete -i <hash>",
          {F("hash", {"i"}, S, "ID of node")}, NodeDelete),
    });
}

Flag TimeoutFlag() {
    return F("timeout", {"t"}, I, "sets maximum execution time in seconds", "10");
}
Flag NameFlag() {
    return F("name", {"n"}, S, "sets name to be used in function");
}
Flag DescriptionFlag() {
    return F("description", {"d"}, S, "sets description of function");
}

// The function group is large: its commands' flags are made only for the command that runs
// or shows its help.
std::vector<Command> FunctionCommands() {
    Command publicCommand = C(
        "public", "creates public endpoint to invoke to directly", "",
        +[] { return Flags({IdFlag("ID of function")}); }, FunctionPublic);
    publicCommand.subcommands = Commands({
        C(
            "list", "lists all a given function's public endpoints", "",
            +[] { return Flags({IdFlag("ID of function")}); }, FunctionPublicList),
        C(
            "delete", "deletes public endpoint", "vxcli function public delete -i ID",
            +[] { return Flags({IdFlag("ID of endpoint")}); }, FunctionPublicDelete),
    });

    return Commands({
        C(
            "init", "generates a new function with the data provided",
            "vxcli function init -n NAME -l LANG -d 'DESCRIPTION'",
            +[] {
                return Flags({F("lang", {"l"}, S, "sets language or template to use"), NameFlag(),
                              DescriptionFlag(),
                              F("offline", {"o"}, B, "creates function in offline mode", "false"),
                              F("no-folder", {"nf"}, B, "uses current folder", "false"),
                              Hidden(F("timeout", {"t"}, I,
                                       "sets maximum execution time in seconds", "0"))});
            },
            FunctionInit),
        C(
            "info", "shows information about current function", "",
            +[] { return Flags({F("quiet", {"q"}, B, "only print function ID", "false")}); },
            FunctionInfo),
        C("lang", "lists all available languages for function", "", {}, FunctionLang),
        C(
            "start", "starts function image to test locally",
            "vxcli function start -p 8080 -t 10 -l",
            +[] {
                return Flags(
                    {F("port", {"p"}, I, "sets port to expose the function", "8080"), TimeoutFlag(),
                     F("logs", {"l"}, B, "displays logs", "false"),
                     F("cpu", {"c"}, I, "set number of cpu cores used for function", "1"),
                     F("memory", {"m"}, I, "sets megabytes of memory used for function", "256"),
                     F("watch", {}, B, "rebuilds and restarts the function when its folder changes",
                       "false")});
            },
            FunctionStart),
        C("logs", "displays logs of local function", "", {}, FunctionLogs),
        C("stop", "stops function container running", "", {}, FunctionStop),
        C(
            "edit", "changes name/description of current function", "vxcli function edit -n NAME",
            +[] {
                return Flags({NameFlag(), DescriptionFlag()});
            },
            FunctionEdit),
        C(
            "invoke", "invokes a remote function",
            "vxcli function invoke -i ID -b '{\"key\":\"value\"}'",
            +[] {
                return Flags(
                    {IdFlag("id of function to invoke"),
                     F("body", {"b"}, S, "set body to be sent to function"),
                     F("query", {"q"}, S, "set query params to be sent to function"),
                     F("no-body", {}, B, "do not send body to function", "false"),
                     F("no-query", {}, B, "do not send query params to function", "false")});
            },
            FunctionInvoke),
        C(
            "result", "gets result of task using it's ID", "vxcli function result -i ID",
            +[] { return Flags({IdFlag("ID of task")}); }, FunctionResult),
        C(
            "deploy", "builds and pushes multi-arch container images", "",
            +[] {
                return Flags({F("arch", {"c"}, S, "arch to build function"),
                              Hidden(F("quiet", {"q"}, B, "", "false"))});
            },
            FunctionDeploy),
        publicCommand,
        C("list", "lists all functions", "vxcli function list", {}, FunctionList),
        C(
            "delete", "deletes function", "",
            +[] {
                return Flags({IdFlag("ID of function"),
                              F("force", {"f"}, B, "deletes current folder", "false")});
            },
            FunctionDelete),
        C(
            "restore", "restores function by ID", "vxcli function restore -i ID",
            +[] {
                return Flags({IdFlag("ID of function"),
                              F("quiet", {"q"}, B, "choose to only restore config file", "false")});
            },
            FunctionRestore),
        C("sync", "syncs function from server", "vxcli function sync", {}, FunctionSync),
        C(
            "tasks", "lists all tasks", "vxcli function tasks",
            +[] { return Flags({IdFlag("ID of function")}); }, FunctionTasks),
        C(
            "builds", "lists all function builds", "vxcli function builds",
            +[] { return Flags({IdFlag("id of function")}); }, FunctionBuilds),
        C(
            "metrics", "gets metrics of a function", "vxcli function metrics -i ID",
            +[] { return Flags({IdFlag("ID of function")}); }, FunctionMetrics),
        C(
            "capabilities", "change capabilities of function", "vxcli function capabilities -t 10",
            +[] {
                return Flags(
                    {TimeoutFlag(),
                     F("cpu", {"c"}, I, "sets number of cpu cores used for function", "1"),
                     F("memory", {"m"}, I, "sets megabytes of memory used for function", "256"),
                     F("privileged", {"p"}, B,
                       "sets privileged mode for function, running on VX hardware.", "false"),
                     F("self-hosted", {"sh"}, B,
                       "sets self-hosted execution for function, running on your hardware.",
                       "false"),
                     F("sync", {}, B, "sets active sync mode for function", "false")});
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
    app.global_flags = {Hidden(F("plain", {}, B, "plain tty", "false"))};

    Command node = C("node", "manage node settings", "", {}, nullptr, HelpSub::None);
    node.make_subcommands = NodeCommands;
    Command function = C("function", "manage functions", "", {}, nullptr, HelpSub::None);
    function.aliases = {"fx"};
    function.make_subcommands = FunctionCommands;
    Command fix = C("fix", "solves build problems", "", {}, Fix, HelpSub::None);
    fix.visibility = Visibility::Hidden;

    app.commands = Commands({
        C("login", "you must login to start using Vexa", "vxcli login -k key",
          {F("key", {"k"}, S, "API Key to sign in with, get this from your account...")}, Login,
          HelpSub::None),
        C("logout", "logout to stop using Vexa", "",
          {F("quiet", {"q"}, B, "omit confirmation", "false")}, Logout, HelpSub::None),
        node,
        C("info", "gets info of user", "", {}, Info),
        C("status", "lists all running functions", "", {}, Status),
        function,
        fix,
        C("update", "check if a newer version is available", "",
          {Hidden(F("version", {"v"}, S, "version to be installed")),
           Hidden(F("force", {"f"}, B, "reinstall version", "false"))},
          Update, HelpSub::None),
        C("env", "changes environment prod/sandbox", "",
          {F("name", {"n"}, S, "set name of environment prod/sandbox")}, Env, HelpSub::None),
    });
    return app;
}

}  // namespace commands
