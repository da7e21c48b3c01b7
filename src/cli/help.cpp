/*
 * Builds the text of the help screens and returns it as strings; writing it out is left to the
 * caller. Flags become pairs of left and right cells that AppendRows lines up, while commands are
 * laid out directly in the same two-column form. The parser's own flags are made here too, and the
 * parser adds the same ones to its tables, so what a screen lists is what gets parsed. Asking a
 * command for its flags or subcommands may create them on the spot.
 */
#include "cli/help.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/flag_names.h"

namespace cli {
namespace {

using Row = std::pair<std::string, std::string>;

std::string Join(const std::vector<std::string>& words, const std::string& separator) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : separator) + w;
    return out;
}

// Ends a row without the blanks that padded an empty right column.
void EndRow(std::string& out) {
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += '\n';
}

// Two passes: the first finds the widest left cell, the second pads to it plus two blanks. With
// cells of 6 and 10 bytes the width is 10, so the shorter one is followed by 6 blanks and both
// right cells start in the same column.
void AppendRows(std::string& out, const std::vector<Row>& rows) {
    size_t width = 0;
    for (const auto& [left, right] : rows) width = std::max(width, left.size());
    // Names and flags are ASCII: their bytes are their columns.
    for (const auto& [left, right] : rows) {
        out.append("   ").append(left).append(width - left.size() + 2, ' ').append(right);
        EndRow(out);
    }
}

// The full name comes first, then the aliases. A string flag "name" with aliases "n" and "nm"
// gives "--name value, -n value, --nm value". A boolean has no placeholder because the parser
// never takes the next word as its value.
std::string FlagLeft(const Flag& flag) {
    const std::string placeholder = flag.kind == FlagKind::Boolean ? "" : " value";
    std::vector<std::string> names{fmt::format("--{}{}", flag.name, placeholder)};
    for (const auto& alias : flag.aliases) {
        names.push_back(fmt::format("{}{}{}", alias.size() == 1 ? "-" : "--", alias, placeholder));
    }
    return Join(names, ", ");
}

std::string FlagRight(const Flag& flag, FlagOwner owner) {
    const std::string_view shown = ShownDefault(flag, owner);
    return shown.empty() ? flag.usage : fmt::format("{} (default: {})", flag.usage, shown);
}

// Visibility is tested for `flags` alone; the parser's `own` flags follow them unconditionally.
// The differing owner is what keeps "(default: false)" off the --help line.
void AppendFlags(std::string& out, const std::vector<Flag>& flags, const std::vector<Flag>& own) {
    std::vector<Row> rows;
    for (const auto& f : flags) {
        if (f.visibility == Visibility::Shown)
            rows.emplace_back(FlagLeft(f), FlagRight(f, FlagOwner::Command));
    }
    for (const auto& f : own) rows.emplace_back(FlagLeft(f), FlagRight(f, FlagOwner::Parser));
    AppendRows(out, rows);
}

// The width of a command's left column: its name and aliases, comma-separated.
size_t NamesWidth(const Command& command) {
    size_t width = command.name.size();
    // The 2 is the ", " before an alias, so this sum must match what AppendCommands writes.
    for (const std::string& alias : command.aliases) width += 2 + alias.size();
    return width;
}

// The rows of the shown commands, written straight from the commands (names are ASCII).
void AppendCommands(std::string& out, const std::vector<Command>& commands) {
    size_t width = 0;
    for (const Command& c : commands) {
        if (c.visibility != Visibility::Hidden) width = std::max(width, NamesWidth(c));
    }
    for (const Command& c : commands) {
        // Must skip the same commands as the width pass. A hidden name longer than `width` would
        // make the unsigned subtraction below wrap to a huge padding.
        if (c.visibility == Visibility::Hidden) continue;
        out.append("   ").append(c.name);
        for (const std::string& alias : c.aliases) out.append(", ").append(alias);
        out.append(width - NamesWidth(c) + 2, ' ').append(c.usage);
        EndRow(out);
    }
}

}  // namespace

Flag HelpFlag() {
    return Flag{std::string(flag::kHelp), {"h"}, FlagKind::Boolean, "show help", "",
                Visibility::Shown};
}
Flag VersionFlag() {
    return Flag{std::string(flag::kVersion), {"v"}, FlagKind::Boolean,
                "print the version",         "",    Visibility::Shown};
}

// The result may point into `flag`, so the flag has to outlive it. A string flag without a shown
// default yields an empty view, which FlagRight takes as no default to print.
std::string_view ShownDefault(const Flag& flag, FlagOwner owner) {
    if (!flag.shown_default.empty() || owner == FlagOwner::Parser) return flag.shown_default;
    if (flag.kind == FlagKind::Boolean) return "false";
    if (flag.kind == FlagKind::Integer) return "0";
    return {};
}

std::string AppHelp(const App& app) {
    std::string out = fmt::format("NAME:\n   {} - {}\n\n", app.name, app.usage);
    out += fmt::format(
        "USAGE:\n   {} [global options] command [command options] [arguments...]\n\n", app.name);
    out += fmt::format("VERSION:\n   {}\n\nCOMMANDS:\n", app.version);
    AppendCommands(out, app.commands);
    out += "\nGLOBAL OPTIONS:\n";
    AppendFlags(out, app.global_flags, {HelpFlag(), VersionFlag()});
    return out;
}

std::string CommandHelp(const Command& command, const std::vector<std::string>& path) {
    const std::vector<Command>& subcommands = command.Subcommands();
    const std::string full = Join(path, " ");
    std::string out = fmt::format("NAME:\n   {} - {}\n\nUSAGE:\n   ", full, command.usage);
    // A command's own example wins. Otherwise the word "command" appears just for pure groups; one
    // with both subcommands and an action gets the plain form, since it can run by itself.
    if (!command.usage_example.empty()) {
        out += command.usage_example;
    } else if (!subcommands.empty() && !command.action) {
        out += full + " command [command options] [arguments...]";
    } else {
        out += full + " [command options] [arguments...]";
    }
    out += "\n";
    // A group whose subcommands are all hidden gets no COMMANDS heading, rather than an empty
    // section.
    if (std::any_of(subcommands.begin(), subcommands.end(),
                    [](const Command& c) { return c.visibility == Visibility::Shown; })) {
        out += "\nCOMMANDS:\n";
        AppendCommands(out, subcommands);
    }
    out += "\nOPTIONS:\n";
    AppendFlags(out, command.Flags(), {HelpFlag()});
    return out;
}

}  // namespace cli
