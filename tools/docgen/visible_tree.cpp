/*
 * Filters the command tree for the generators, so that what counts as visible is decided in one
 * place. Commands are passed on as pointers into the app's tree, which must therefore outlive the
 * lists, while flags are copied because the parser's own are added to them. Levels builds on the
 * same depth-first walk and puts the top level in front of it.
 */
#include "docgen/visible_tree.h"

#include "cli/help.h"
#include "templates/language.h"

namespace docgen {
namespace {

void Collect(const std::vector<cli::Command>& commands, std::vector<std::string> path,
             std::vector<VisibleCommand>& out) {
    for (const cli::Command* command : VisibleChildren(commands)) {
        // `path` is this call's own copy, extended for one child and popped before the next. The
        // entry is added before the recursion, so a parent precedes its children.
        path.push_back(command->name);
        out.push_back({path, command});
        Collect(command->Subcommands(), path, out);
        path.pop_back();
    }
}

std::vector<cli::Flag> WithoutHidden(const std::vector<cli::Flag>& flags) {
    std::vector<cli::Flag> out;
    for (const cli::Flag& flag : flags) {
        if (flag.visibility == cli::Visibility::Shown) out.push_back(flag);
    }
    return out;
}

}  // namespace

std::vector<VisibleCommand> VisibleCommands(const cli::App& app) {
    std::vector<VisibleCommand> out;
    Collect(app.commands, {}, out);
    return out;
}

std::vector<const cli::Command*> VisibleChildren(const std::vector<cli::Command>& commands) {
    std::vector<const cli::Command*> out;
    for (const cli::Command& command : commands) {
        if (command.visibility == cli::Visibility::Shown) out.push_back(&command);
    }
    return out;
}

std::vector<cli::Flag> VisibleFlags(const cli::Command& command) {
    std::vector<cli::Flag> out = WithoutHidden(command.Flags());
    out.push_back(cli::HelpFlag());
    return out;
}

std::vector<cli::Flag> VisibleGlobalFlags(const cli::App& app) {
    std::vector<cli::Flag> out = WithoutHidden(app.global_flags);
    out.push_back(cli::HelpFlag());
    out.push_back(cli::VersionFlag());
    return out;
}

std::vector<std::string> FlagWords(const cli::Flag& flag) {
    std::vector<std::string> out{"--" + flag.name};
    for (const std::string& alias : flag.aliases) out.push_back("-" + alias);
    return out;
}

bool TakesValue(const cli::Flag& flag) {
    return flag.kind != cli::FlagKind::Boolean;
}

std::vector<std::string> FlagValues(const cli::Flag& flag) {
    if (flag.name != "lang") return {};
    return {templates::kLanguages.begin(), templates::kLanguages.end()};
}

std::string Join(const std::vector<std::string>& words, std::string_view separator) {
    std::string out;
    for (const std::string& word : words) {
        // Tests the text so far, not the position, so empty words at the front add no separator.
        if (!out.empty()) out += separator;
        out += word;
    }
    return out;
}

std::vector<Level> Levels(const cli::App& app) {
    // The top level has the empty key; a command `function` with a child `init` then adds the keys
    // `function` and `function init`.
    std::vector<Level> out{{"", VisibleGlobalFlags(app), &app.commands}};
    for (const VisibleCommand& entry : VisibleCommands(app)) {
        out.push_back(
            {Join(entry.path, " "), VisibleFlags(*entry.command), &entry.command->Subcommands()});
    }
    return out;
}

}  // namespace docgen
