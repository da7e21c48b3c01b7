/*
 * Builds the roff text of the manual page from the command tree and the settings it is given, with
 * fixed passages for the description, the files and the exit status. ManPage appends the sections
 * in page order to one string, and the flags and commands in it come from the visible-tree
 * helpers, so hidden ones stay out. CheckExample walks an example line down that same visible
 * tree. ManPage prints the example session without checking it, so the caller has to run
 * CheckExample over the lines first.
 */
#include "docgen/man_page.h"

#include <fmt/format.h>

#include "cli/flag_names.h"
#include "cli/help.h"
#include "docgen/quote.h"
#include "docgen/visible_tree.h"

namespace docgen {
namespace {

// Splits a shell line into words; single quotes keep spaces inside one word.
std::vector<std::string> Words(const std::string& line) {
    // The quotes themselves are dropped: -d 'my first function' gives the two words -d and my
    // first function.
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, in_word = false;
    for (const char c : line) {
        if (c == '\'') {
            quoted = !quoted;
            // A quote starts a word even with nothing inside, so '' gives an empty word, while a
            // run of spaces gives none.
            in_word = true;
        } else if (c == ' ' && !quoted) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    // The last word has no space after it to end it.
    if (in_word) words.push_back(word);
    return words;
}

// Matches a name or an alias among the visible commands; a hidden command gives null just like an
// unknown one. The list from VisibleChildren is temporary but holds pointers, so the one returned
// outlives it.
const cli::Command* FindVisible(const std::vector<cli::Command>& commands,
                                const std::string& word) {
    for (const cli::Command* command : VisibleChildren(commands)) {
        if (command->name == word) return command;
        for (const std::string& alias : command->aliases) {
            if (alias == word) return command;
        }
    }
    return nullptr;
}

// Compares whole words, dashes included, so "--name=value" does not match "--name". The result
// points into `flags` and is good only until that vector changes.
const cli::Flag* FindFlag(const std::vector<cli::Flag>& flags, const std::string& word) {
    for (const cli::Flag& flag : flags) {
        for (const std::string& form : FlagWords(flag)) {
            if (form == word) return &flag;
        }
    }
    return nullptr;
}

// "--name, -n VALUE" for the option lists.
std::string FlagHeading(const cli::Flag& flag) {
    std::vector<std::string> forms;
    // Each form gets its own bold codes, which leaves the commas between them in the regular font.
    // Escaping comes first, or it would also escape the backslashes of the font codes.
    for (const std::string& word : FlagWords(flag))
        forms.push_back("\\fB" + RoffEscape(word) + "\\fR");
    std::string out = Join(forms, ", ");
    if (TakesValue(flag)) {
        out += flag.kind == cli::FlagKind::Integer ? " \\fIinteger\\fR" : " \\fIvalue\\fR";
    }
    return out;
}

// What help shows as the default, so that the page and `--help` agree.
std::string FlagText(const cli::Flag& flag, cli::FlagOwner owner) {
    // Put together as plain text and escaped once at the end, so that values and default are
    // covered too. A usage of "language" with values a and b and default a reads "language; one of
    // a, b (default: a)".
    std::string text = flag.usage;
    const std::string_view shown = cli::ShownDefault(flag, owner);
    const std::vector<std::string> values = FlagValues(flag);
    if (!values.empty()) text += "; one of " + Join(values, ", ");
    if (!shown.empty()) text += " (default: " + std::string(shown) + ")";
    return RoffEscape(text);
}

// The visible flag lists mix the parser's own flags with the declared ones, so the name decides
// which is which.
cli::FlagOwner Owner(const cli::Flag& flag) {
    return flag.name == cli::flag::kHelp || flag.name == cli::flag::kVersion
               ? cli::FlagOwner::Parser
               : cli::FlagOwner::Command;
}

void AppendFlags(std::string& out, const std::vector<cli::Flag>& flags) {
    for (const cli::Flag& flag : flags) {
        // .TP takes the next line as the tag and what follows as its indented text, so the heading
        // must stay on a single line.
        out += ".TP\n" + FlagHeading(flag) + "\n" + FlagText(flag, Owner(flag)) + "\n";
    }
}

void AppendCommand(std::string& out, const VisibleCommand& entry) {
    const cli::Command& command = *entry.command;
    out += fmt::format(".SS \"vxcli {}\"\n", RoffEscape(Join(entry.path, " ")));
    out += RoffEscape(command.usage) + ".\n";
    if (!command.aliases.empty()) {
        out += ".br\nAlso written: " + RoffEscape(Join(command.aliases, ", ")) + ".\n";
    }
    out += ".PP\nUsage: \\fB";
    // A usage example given by the command wins. Otherwise a command that has visible subcommands
    // and no action of its own is shown as needing one of them, and the rest are shown with
    // options.
    if (!command.usage_example.empty()) {
        out += RoffEscape(command.usage_example);
    } else if (!VisibleChildren(command.Subcommands()).empty() && !command.action) {
        out += "vxcli " + RoffEscape(Join(entry.path, " ")) + "\\fR \\fIcommand\\fR";
    } else {
        out += "vxcli " + RoffEscape(Join(entry.path, " ")) + "\\fR [\\fIoptions\\fR]";
    }
    // Ends the bold type that a usage example leaves open; in the other two cases the font is
    // regular already.
    out += "\\fR\n";
    const std::vector<const cli::Command*> children = VisibleChildren(command.Subcommands());
    if (!children.empty()) {
        std::vector<std::string> names;
        names.reserve(children.size());
        for (const cli::Command* child : children) names.push_back("\\fB" + child->name + "\\fR");
        out += ".PP\nCommands: " + Join(names, ", ") + ".\n";
    }
    // .RS and .RE indent the options and must stay paired, or the indent would carry on into the
    // next command.
    out += ".PP\nOptions:\n.RS\n";
    AppendFlags(out, VisibleFlags(command));
    out += ".RE\n";
    if (command.help_sub == cli::HelpSub::Offered) {
        out += ".PP\nThe word \\fBhelp\\fR (or \\fBh\\fR) after the command shows its help too.\n";
    }
}

// This text and the two below go into the page as they stand, without RoffEscape. A line that
// starts with a dot is therefore a roff request, and literal dashes in option names have to be
// escaped by hand.
constexpr std::string_view kDescription = R"(.SH DESCRIPTION
.B vxcli
is the command\-line client of Vexa, a hosted platform that runs small user functions
packaged as container images.
With it you sign in with an API key, scaffold a function from a template carried inside the
program, build it into container images for one or more processor architectures and publish
it, run it locally in a container, invoke it remotely and read its results, and manage
functions, public endpoints and compute nodes.
Building and running functions needs a Docker engine with the buildx plugin.
.PP
Each run does one command.
Output is one line per step, led by an emoji, in colour on a terminal unless
.B NO_COLOR
is set.
A value that a flag does not give is asked for at a prompt.
.PP
A flag follows the word of its command.
Long names and aliases may be written with one or two dashes; a value follows the flag as the
next word or after
.BR = .
Integer values may be written in decimal or with a
.BR 0x ,
.BR 0o ,
.B 0b
or leading
.B 0
prefix.
.B \-\-help
after a command shows that command's help.
)";

constexpr std::string_view kFiles = R"(.SH FILES
.TP
.I ~/.vxconf
Your session: API key, access token, chosen platform and machine state.
Created on first run, sealed (encrypted) and readable by you alone.
.TP
.I .vxfunction
In each function folder: the function's record (its platform ID, name, description, language and
capabilities), sealed like
.IR ~/.vxconf .
Commands about the current function read it from the working folder.
)";

constexpr std::string_view kExitStatus = R"(.SH EXIT STATUS
.TP
.B 0
The command finished, or help or the version was shown.
.TP
.B 1
Any failure: a usage error, an unknown command, invalid input, or a failed step; the reason is
printed before the program ends.
)";

}  // namespace

// The list is built on the first call and kept for the life of the program, so the reference stays
// valid.
const std::vector<std::string>& ExampleSession() {
    static const std::vector<std::string> lines = {
        "vxcli login -k YOUR_API_KEY",
        "vxcli function init -n hello -l py -d 'my first function'",
        "cd hello",
        "vxcli function start -p 8080 -l",
        "vxcli function deploy",
        "vxcli function invoke -b '{\"name\":\"Ada\"}'",
        "vxcli function result -i TASK_ID",
        "vxcli function list",
        "vxcli logout",
    };
    return lines;
}

// Follows the line one word at a time, with `children` and `flags` holding what may come next. For
// "vxcli function init -n hello", "function" and then "init" each move one level down, -n is
// looked up among the flags of init, and "hello" is skipped as its value.
std::optional<std::string> CheckExample(const cli::App& app, const std::string& line) {
    const std::vector<std::string> words = Words(line);
    // Lines for other programs, such as "cd hello", are not checked and count as fitting.
    if (words.empty() || words.front() != app.name) return std::nullopt;
    const std::vector<cli::Command>* children = &app.commands;
    std::vector<cli::Flag> flags = VisibleGlobalFlags(app);
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word.starts_with("-")) {
            const cli::Flag* flag = FindFlag(flags, word);
            if (flag == nullptr) return fmt::format("\"{}\": no visible flag {}", line, word);
            // Steps over the value, which would otherwise be looked up as a command. What the
            // value says is not checked.
            if (TakesValue(*flag)) ++i;
            continue;
        }
        const cli::Command* command = FindVisible(*children, word);
        if (command == nullptr) return fmt::format("\"{}\": no visible command {}", line, word);
        // Moving down replaces the flags too, so a flag fits only after the word of its own
        // command. Any other plain word is taken for a subcommand, so an example with a positional
        // argument would be reported.
        children = &command->Subcommands();
        flags = VisibleFlags(*command);
    }
    return std::nullopt;
}

std::string ManPage(const cli::App& app, const ManPageInput& input) {
    // A line that begins with .\" is a roff comment and does not show on the page.
    std::string out = ".\\\" Generated from the program's command tree by vxcli-docgen.\n";
    out += fmt::format(".TH VXCLI 1 \"{}\" \"vxcli {}\" \"User Commands\"\n",
                       RoffEscape(input.date), RoffEscape(app.version));
    out += ".SH NAME\nvxcli \\- " + RoffEscape(app.usage) + "\n";
    out +=
        ".SH SYNOPSIS\n.B vxcli\n[\\fIglobal options\\fR] \\fIcommand\\fR "
        "[\\fIcommand options\\fR] [\\fIarguments\\fR]\n";
    out += kDescription;

    out += ".SH GLOBAL OPTIONS\nThese stand before the first command word.\n";
    AppendFlags(out, VisibleGlobalFlags(app));

    out += ".SH COMMANDS\n";
    for (const VisibleCommand& entry : VisibleCommands(app)) AppendCommand(out, entry);

    out +=
        ".SH ENVIRONMENT\n"
        "Each setting below has a value fixed when vxcli is built; the variable of the same "
        "name overrides it when set, even to an empty text.\n"
        "Secrets have no value in the source and come from the build or the environment.\n";
    // The variable is written unescaped, so it must hold nothing special to roff. A full stop is
    // added after each meaning, which should therefore come without one.
    for (const Setting& setting : input.settings) {
        out += ".TP\n.B " + setting.variable + "\n" + RoffEscape(setting.meaning) + ".\n";
    }
    // No new .SH here, so these variables stay in the ENVIRONMENT section.
    out += R"(.PP
The program also reads:
.TP
.B BUILDER
When it holds the skip value (the setting
.BR VX_BUILDER_SKIP ),
.B function deploy
and
.B function start
never install CPU emulators.
.TP
.B NO_COLOR
When set and not empty, output has no colour.
.TP
.B HOME
The folder that holds
.IR .vxconf .
.TP
.B TMPDIR
Where build folders are made (default
.IR /tmp ).
)";
    out += kFiles;
    out += kExitStatus;

    // .nf turns off line filling until .fi; without it the commands would run together into one
    // paragraph.
    out +=
        ".SH EXAMPLES\nA first session: sign in, create a Python function, try it locally, "
        "deploy it, run it on the platform and read the result.\n.PP\n.RS\n.nf\n";
    for (const std::string& line : ExampleSession()) out += "$ " + RoffEscape(line) + "\n";
    out += ".fi\n.RE\n";
    out += ".SH SEE ALSO\n.BR docker (1)\n";
    return out;
}

}  // namespace docgen
