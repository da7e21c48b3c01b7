/*
 * Writes one zsh function for the top level and one per visible command, then a call of the top
 * one. A function with subcommands completes its own flags and the next word, then hands the
 * remaining words to the function of the chosen subcommand, so control goes down the tree one word
 * at a time. Callers and definitions both derive the function name from the path of real names,
 * which is what makes them meet.
 */
#include "docgen/zsh_completion.h"

#include <fmt/format.h>

#include "docgen/quote.h"
#include "docgen/visible_tree.h"

namespace docgen {
namespace {

// A _describe item's name, where a colon would start the description.
std::string DescribeEscape(const std::string& name) {
    std::string out;
    for (const char c : name) {
        if (c == ':' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string FunctionName(const std::vector<std::string>& path) {
    // {"function", "init"} gives `_vxcli__function__init`; the empty path gives `_vxcli`.
    std::string name = "_vxcli";
    for (const std::string& part : path) name += "__" + Identifier(part);
    return name;
}

// One _arguments spec per flag: its words exclude each other, help ends the line.
std::string FlagSpec(const cli::Flag& flag) {
    std::vector<std::string> words = FlagWords(flag);
    const bool help = flag.name == "help" || flag.name == "version";
    // Built from the plain words, before "=" is added to the first one below, since exclusions
    // name the bare option. `(- *)` excludes all other options and arguments.
    const std::string exclusions = help ? "(- *)" : fmt::format("({})", Join(words, " "));
    std::string spec = fmt::format("[{}]", ZshSpecEscape(flag.usage));
    if (TakesValue(flag)) {
        const std::vector<std::string> values = FlagValues(flag);
        spec += values.empty() ? ":value: " : fmt::format(":value:({})", Join(values, " "));
    }
    // "--name=" takes its value after "=" or as the next word, as vxcli does.
    if (TakesValue(flag)) words.front() += "=";
    // Left unquoted so that zsh expands the braces into one spec per word: `--lang` with alias `l`
    // would give {--lang=,-l}. A single word goes without braces, which zsh would not expand.
    const std::string names =
        words.size() == 1 ? words.front() : fmt::format("{{{}}}", Join(words, ","));
    return ShellQuote(exclusions) + names + ShellQuote(spec);
}

std::string Function(const std::vector<std::string>& path, const std::vector<cli::Flag>& flags,
                     const std::vector<cli::Command>& subcommands) {
    const std::vector<const cli::Command*> children = VisibleChildren(subcommands);
    std::string out = FunctionName(path) + "() {\n";
    if (!children.empty()) {
        // _arguments -C changes curcontext, and the `->` actions set state; declaring them local
        // keeps both out of the caller's variables.
        out += "    local curcontext=$curcontext state state_descr line ret=1\n";
        out += "    typeset -A opt_args\n";
    }
    out += children.empty() ? "    _arguments" : "    _arguments -C";
    for (const cli::Flag& flag : flags) out += " \\\n        " + FlagSpec(flag);
    if (children.empty()) return out + "\n}\n\n";

    // The double colon cuts `words` down to the remaining arguments, so `$words[1]` in the
    // argument branch is the subcommand word.
    out += " \\\n        '1: :->command' \\\n        '*:: :->argument' && ret=0\n";
    out += "    case $state in\n        (command)\n            local -a commands=(\n";
    for (const cli::Command* child : children) {
        for (const std::string& word : [&] {
                 std::vector<std::string> words{child->name};
                 words.insert(words.end(), child->aliases.begin(), child->aliases.end());
                 return words;
             }()) {
            out +=
                "                " + ShellQuote(DescribeEscape(word) + ":" + child->usage) + "\n";
        }
    }
    out += "            )\n";
    out +=
        fmt::format("            _describe -t commands {} commands && ret=0\n            ;;\n",
                    ShellQuote(Join(path.empty() ? std::vector<std::string>{"vxcli"} : path, " ") +
                               " command"));
    out += "        (argument)\n            case $words[1] in\n";
    for (const cli::Command* child : children) {
        // An alias leads to the same function as the name, because functions are defined under
        // real names only.
        std::vector<std::string> patterns{ShellQuote(child->name)};
        for (const std::string& alias : child->aliases) patterns.push_back(ShellQuote(alias));
        std::vector<std::string> child_path = path;
        child_path.push_back(child->name);
        out += fmt::format("                ({}) {} && ret=0 ;;\n", Join(patterns, "|"),
                           FunctionName(child_path));
    }
    out += "            esac\n            ;;\n    esac\n    return ret\n}\n\n";
    return out;
}

}  // namespace

std::string ZshCompletion(const cli::App& app) {
    std::string out =
        "#compdef vxcli\n"
        "# zsh completion for vxcli\n"
        "# Generated from the program's command tree by vxcli-docgen: change the tree, not this "
        "file.\n\n";
    out += Function({}, VisibleGlobalFlags(app), app.commands);
    for (const VisibleCommand& entry : VisibleCommands(app)) {
        out += Function(entry.path, VisibleFlags(*entry.command), entry.command->Subcommands());
    }
    out += "_vxcli \"$@\"\n";
    return out;
}

}  // namespace docgen
