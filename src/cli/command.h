// The shape of the command line: commands, flags and the application record.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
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
class Context {
  public:
    std::string String(const std::string& name) const;
    int64_t Integer(const std::string& name) const;
    bool Boolean(const std::string& name) const;
    bool IsSet(const std::string& name) const;
    const std::vector<std::string>& Args() const { return args_; }

    void Set(const std::string& name, std::string value) { values_[name] = std::move(value); }
    void SetInteger(const std::string& name, int64_t value) { integers_[name] = value; }
    void AddArg(std::string arg) { args_.push_back(std::move(arg)); }

  private:
    std::map<std::string, std::string> values_;  // strings and booleans ("true"/"false")
    std::map<std::string, int64_t> integers_;
    std::vector<std::string> args_;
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
