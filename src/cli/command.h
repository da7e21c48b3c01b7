// The shape of the command line: commands, flags and the application record.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

enum class FlagKind { String, Integer, Boolean };
enum class Visibility { Shown, Hidden };

struct Flag {
    std::string name;
    std::vector<std::string> aliases;  // may be longer than one letter: "nf", "sh"
    FlagKind kind = FlagKind::String;
    std::string usage;
    std::string shown_default;  // display only; empty shows the kind's own default
    Visibility visibility = Visibility::Shown;
};

// The values of one command's flags after parsing, and the words left over.
//
// The parser tells the context which flags its command declares (Declare) for as long as the
// command runs. Reading a name the command does not declare, or reading a flag as another kind
// than it is declared (Integer of a boolean flag), is then a fault in the program: it would
// silently read as empty, 0 or false, so it stops the program on the spot (std::abort, in every
// build) with a line naming the flag and the command. The check is a few comparisons per read.
// A context built by hand (the validators' tests) or copied declares nothing and reads every
// name: a copy may outlive the parser's flags, which the declaration points to.
class Context {
  public:
    Context() = default;
    Context(const Context& other);
    Context& operator=(const Context& other);
    ~Context() = default;

    std::string String(std::string_view name) const;
    int64_t Integer(std::string_view name) const;
    bool Boolean(std::string_view name) const;
    bool IsSet(std::string_view name) const;
    const std::vector<std::string>& Args() const { return args_; }

    void Set(const std::string& name, std::string value) { values_[name] = std::move(value); }
    void SetInteger(const std::string& name, int64_t value) { integers_[name] = value; }
    void AddArg(std::string arg) { args_.push_back(std::move(arg)); }

    // `flags` and `path` (the command's words, {"vxcli", "function", "start"}) must outlive
    // every read of this context.
    void Declare(const std::vector<Flag>& flags, const std::vector<std::string>& path);

  private:
    // Ends the program unless the command declares `name` as a flag of `kind`; `kind` empty
    // accepts any kind.
    void CheckDeclared(std::string_view name, std::optional<FlagKind> kind) const;

    std::map<std::string, std::string, std::less<>>
        values_;  // strings and booleans ("true"/"false")
    std::map<std::string, int64_t, std::less<>> integers_;
    std::vector<std::string> args_;
    const std::vector<Flag>* declared_ = nullptr;
    const std::vector<std::string>* path_ = nullptr;
};

using Action = std::function<void(const Context&)>;

enum class HelpSub { Offered, None };

class Command {
  public:
    using FlagMaker = std::vector<Flag> (*)();
    using SubcommandMaker = std::vector<Command> (*)();

    std::string name;
    std::vector<std::string> aliases;
    std::string usage;          // one line shown in lists
    std::string usage_example;  // the usage line of the command's help when present
    Action action;              // empty for commands that only group others
    HelpSub help_sub = HelpSub::Offered;
    Visibility visibility = Visibility::Shown;

    // The flags, made on first use when the command has a maker.
    const std::vector<Flag>& Flags() const;
    // The subcommands, made on first use when the command has a maker.
    const std::vector<Command>& Subcommands() const;

    void SetFlags(std::vector<Flag> flags) { flags_ = std::move(flags); }
    void SetSubcommands(std::vector<Command> subcommands) { subcommands_ = std::move(subcommands); }
    // Flags made only when the command runs or shows its help: a group's help lists its
    // commands without making the flags of each.
    void SetFlagMaker(FlagMaker maker) { make_flags_ = maker; }
    // Subcommands made the first time they are asked for: a large group then costs nothing to
    // the command lines that never enter it.
    void SetSubcommandMaker(SubcommandMaker maker) { make_subcommands_ = maker; }

  private:
    // Filled by the makers on first read, which may come through a const command.
    mutable std::vector<Flag> flags_;
    mutable std::vector<Command> subcommands_;
    FlagMaker make_flags_ = nullptr;
    SubcommandMaker make_subcommands_ = nullptr;
};

struct App {
    std::string name;
    std::string usage;  // tagline
    std::string version;
    std::vector<Flag> global_flags;
    std::vector<Command> commands;
    std::function<void(const Context&)> before;  // the console-mode hook
};

// Reads a signed 64-bit integer in decimal, or with a 0x, 0o, 0b or leading-0 prefix.
std::optional<int64_t> ParseInteger(const std::string& text);

// Reads a boolean flag value: 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False.
std::optional<bool> ParseBoolean(const std::string& text);

// Parses `args` (the first being the program path) and runs the selected action. Usage errors
// and unknown commands end the process with status 1. Returns an error text for the entry
// point to log, or nothing.
std::optional<std::string> Run(const App& app, const std::vector<std::string>& args);

}  // namespace cli
