/*
 * Turns the program's arguments into one action call or one help screen. Run reads the global
 * flags, calls the application's hook and picks the first command; RunCommand then calls itself
 * for each subcommand, consuming words from the front. Every level parses into a fresh Context, so
 * an action cannot read flags given to an outer level. Flags count only before the first plain
 * word of their level. Wrong input ends the process, while a failed help write travels back as an
 * error text.
 */
#include <cstdio>
#include <string_view>

#include "cli/command.h"
#include "cli/flag_names.h"
#include "cli/help.h"
#include "console/exit.h"
#include "console/output.h"

namespace cli {
namespace {

constexpr std::string_view kUsageError =
    "🙍 We could not process the entered data, please check HELP command";
constexpr std::string_view kNotFound = "🔍 We could not find the command, please check HELP command";

// Every usage error of every command ends here: the message on standard error, status 1.
[[noreturn]] void OnUsageError() {
    const console::UsageError error = console::PrintError(kUsageError);
    // Standard output is buffered separately, so it is flushed first to keep earlier lines ahead
    // of the error.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", error.message.c_str());
    console::Exit(error.status);
}

[[noreturn]] void CommandNotFound() {
    console::PrintExitError(kNotFound);
}

// `name` comes without dashes, so -json and --json are equal. The first match wins, and callers
// append the parser's flags last: a command that declares the alias "h" takes it from help.
const Flag* FindFlag(const std::vector<Flag>& flags, std::string_view name) {
    for (const auto& flag : flags) {
        if (flag.name == name) return &flag;
        for (const auto& alias : flag.aliases) {
            if (alias == name) return &flag;
        }
    }
    return nullptr;
}

// Visibility is not looked at, so hidden commands still run when typed. The pointer leads into
// `commands`, which must outlive it.
const Command* FindCommand(const std::vector<Command>& commands, std::string_view word) {
    for (const auto& command : commands) {
        if (command.name == word) return &command;
        for (const auto& alias : command.aliases) {
            if (alias == word) return &command;
        }
    }
    return nullptr;
}

// Reads flags from the front of `args` until the first word that is not a flag. Returns the
// words left, or ends the process through OnUsageError.
std::vector<std::string> ParseFlags(const std::vector<Flag>& flags, std::vector<std::string> args,
                                    Context& context) {
    // With a string flag "id" and a boolean alias "y", the words --id 7 -y run --json set both
    // flags, stop at "run" and return "run" and "--json" untouched.
    size_t i = 0;
    while (i < args.size()) {
        const std::string& word = args[i];
        // An empty word or a lone "-" is an argument. A negative number looks like a flag here, so
        // it has to follow "--" to be passed as an argument.
        if (word.size() < 2 || word[0] != '-') break;
        size_t dashes = word[1] == '-' ? 2 : 1;
        if (dashes == 2 && word.size() == 2) {  // "--" ends the flags
            ++i;
            break;
        }
        std::string name = word.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') OnUsageError();
        ++i;

        std::optional<std::string> value;
        // Splits at the first '=' only: --query=a=b gives "query" and "a=b". An empty text after
        // '=' still counts as a value, so the next word is not consumed.
        if (const size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const Flag* flag = FindFlag(flags, name);
        if (flag == nullptr) OnUsageError();

        if (flag->kind == FlagKind::Boolean) {
            // A boolean takes a value only through '='. In "--yes false" the flag becomes true and
            // "false" stays behind as the first plain word.
            const auto parsed = value ? ParseBoolean(*value) : std::optional<bool>(true);
            if (!parsed) OnUsageError();
            // Stored under the full name even if an alias was typed, because readers ask by full
            // name. A repeated flag overwrites the earlier value.
            context.Set(flag->name, *parsed ? "true" : "false");
            continue;
        }
        if (!value) {
            if (i == args.size()) OnUsageError();
            // The next word is taken whatever it looks like, so "--timeout -5" works and "--name
            // --json" sets the name to "--json".
            value = args[i++];
        }
        if (flag->kind == FlagKind::Integer) {
            const auto parsed = ParseInteger(*value);
            if (!parsed) OnUsageError();
            context.SetInteger(flag->name, *parsed);
        } else {
            context.Set(flag->name, *value);
        }
    }
    return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
}

// Writes a help screen; a failed write is an error for the entry point's log line.
std::optional<std::string> Show(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return "write help: output failed";
    return std::nullopt;
}

std::optional<std::string> RunCommand(const Command& command, std::vector<std::string> path,
                                      const std::vector<std::string>& args) {
    std::vector<Flag> flags = command.Flags();
    flags.push_back(HelpFlag());
    Context context;
    const std::vector<std::string> rest = ParseFlags(flags, args, context);
    // The context keeps pointers to these two locals, which live until the action has returned.
    context.Declare(flags, path);
    if (context.Boolean(flag::kHelp)) return Show(CommandHelp(command, path));

    if (!rest.empty()) {
        // A real subcommand is tried before the built-in help word. With HelpSub::None, "help" is
        // passed on to the action like any other argument.
        if (const Command* sub = FindCommand(command.Subcommands(), rest[0])) {
            // Adds the full name, not the alias typed, so help screens and fault messages name the
            // command uniformly.
            path.push_back(sub->name);
            return RunCommand(*sub, path, std::vector<std::string>(rest.begin() + 1, rest.end()));
        }
        if (command.help_sub == HelpSub::Offered && (rest[0] == "help" || rest[0] == "h")) {
            return Show(CommandHelp(command, path));
        }
    }
    // A pure group shows its help when no words are left, but rejects an unknown one. A command
    // with an action receives such words as arguments instead.
    if (!command.action) {
        if (rest.empty()) return Show(CommandHelp(command, path));
        CommandNotFound();
    }
    for (const auto& word : rest) context.AddArg(word);
    command.action(context);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> Run(const App& app, const std::vector<std::string>& args) {
    std::vector<Flag> flags = app.global_flags;
    flags.push_back(HelpFlag());
    flags.push_back(VersionFlag());
    Context context;
    // Drops the program path; the test on `args.empty()` keeps the iterator from passing the end
    // when there is no word at all.
    const std::vector<std::string> rest = ParseFlags(
        flags, std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()),
        context);
    const std::vector<std::string> path = {app.name};
    context.Declare(flags, path);
    if (context.Boolean(flag::kHelp)) return Show(AppHelp(app));
    if (context.Boolean(flag::kVersion)) return Show(app.version + "\n");

    // Runs after --help and --version have been answered, so neither triggers the hook, but before
    // the command is looked up, so an unknown command does.
    if (app.before) app.before(context);
    if (rest.empty()) return Show(AppHelp(app));
    const Command* command = FindCommand(app.commands, rest[0]);
    if (command == nullptr) CommandNotFound();
    return RunCommand(*command, {app.name, command->name},
                      std::vector<std::string>(rest.begin() + 1, rest.end()));
}

}  // namespace cli
