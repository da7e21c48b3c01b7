/*
 * Writes a bash completion script for vxcli from the program's command tree. The tree is flattened
 * into levels, each with a key, its children and its flags, and the generated helpers are case
 * tables over those levels that answer through the shell variable REPLY. The fixed _vxcli function
 * walks the typed words, extending its path with __vxcli_child and skipping flag values with
 * __vxcli_valued, then asks the other helpers what to offer. Level keys must therefore match the
 * path the walk builds: command names joined by single spaces, empty at the root.
 */
#include "docgen/bash_completion.h"

#include <fmt/format.h>

#include "docgen/quote.h"
#include "docgen/visible_tree.h"

namespace docgen {
namespace {

// Quotes the value but not the pattern, so callers must pass a pattern already quoted.
std::string CaseArm(const std::string& pattern, const std::string& value) {
    return fmt::format("        {}) REPLY={} ;;\n", pattern, ShellQuote(value));
}

constexpr std::string_view kHead = R"(# bash completion for vxcli
# Generated from the program's command tree by vxcli-docgen: change the tree, not this file.

)";

// The walk mirrors how vxcli reads its arguments: each command's flags come right after its
// word, a flag that takes a value swallows the next word (or the part after "="), "--" ends the
// flags of a command, the next plain word may name a subcommand, and any other word is an
// argument after which vxcli reads nothing more.
constexpr std::string_view kWalk = R"(
_vxcli() {
    local cur=${COMP_WORDS[COMP_CWORD]} path='' word name flags_open=1 done=0 pending='' i=1
    COMPREPLY=()
    while ((i < COMP_CWORD)); do
        word=${COMP_WORDS[i]}
        ((i++))
        ((done)) && continue
        if ((flags_open)) && [[ $word == -?* ]]; then
            if [[ $word == -- ]]; then
                flags_open=0
                continue
            fi
            name=${word#-}
            name=${name#-}
            [[ $name == *=* ]] && continue
            if [[ ${COMP_WORDS[i]-} == = ]]; then
                # bash splits "--flag=value" at the "=".
                if ((i + 1 >= COMP_CWORD)); then
                    pending=$name
                    break
                fi
                ((i += 2))
                continue
            fi
            __vxcli_valued "$path"
            if [[ " $REPLY " == *" $name "* ]]; then
                if ((i >= COMP_CWORD)); then
                    pending=$name
                    break
                fi
                ((i++))
            fi
            continue
        fi
        if __vxcli_child "$path" "$word"; then
            path=${path:+$path }$REPLY
            flags_open=1
            continue
        fi
        done=1
    done
    [[ $cur == = ]] && cur=''
    if [[ -n $pending ]]; then
        __vxcli_values "$path" "$pending"
        COMPREPLY=($(compgen -W "$REPLY" -- "$cur"))
        return 0
    fi
    ((done)) && return 0
    __vxcli_commands "$path"
    if ((flags_open)) && [[ $cur == -* || -z $REPLY ]]; then
        __vxcli_flags "$path"
    fi
    COMPREPLY=($(compgen -W "$REPLY" -- "$cur"))
    return 0
}

complete -F _vxcli vxcli
)";

}  // namespace

std::string BashCompletion(const cli::App& app) {
    const std::vector<Level> levels = Levels(app);
    std::string out(kHead);

    out += "# Sets REPLY to the command a word names below a command path, or fails.\n";
    out += "__vxcli_child() {\n    case \"$1|$2\" in\n";
    for (const Level& level : levels) {
        for (const cli::Command* child : VisibleChildren(*level.children)) {
            // The bar inside the quotes is literal and joins path and word, as in "$1|$2"; the bar
            // that Join adds separates the alternatives.
            std::vector<std::string> patterns{ShellQuote(level.key + "|" + child->name)};
            for (const std::string& alias : child->aliases) {
                patterns.push_back(ShellQuote(level.key + "|" + alias));
            }
            // An alias answers with the command's real name, so the path never contains aliases
            // and the other tables need one key per level.
            out += CaseArm(Join(patterns, "|"), child->name);
        }
    }
    // The failure tells _vxcli that the word is an argument, after which it offers nothing.
    out += "        *) return 1 ;;\n    esac\n}\n\n";

    out += "# Sets REPLY to the subcommands and aliases offered at a command path.\n";
    out += "__vxcli_commands() {\n    REPLY=''\n    case \"$1\" in\n";
    for (const Level& level : levels) {
        std::vector<std::string> words;
        for (const cli::Command* child : VisibleChildren(*level.children)) {
            words.push_back(child->name);
            words.insert(words.end(), child->aliases.begin(), child->aliases.end());
        }
        // A level without visible children gets no arm, and REPLY stays empty. The walk then
        // offers flags even before a dash is typed.
        if (!words.empty()) out += CaseArm(ShellQuote(level.key), Join(words, " "));
    }
    out += "    esac\n}\n\n";

    out += "# Sets REPLY to the flags offered at a command path.\n";
    out += "__vxcli_flags() {\n    REPLY=''\n    case \"$1\" in\n";
    for (const Level& level : levels) {
        std::vector<std::string> words;
        for (const cli::Flag& flag : level.flags) {
            for (const std::string& word : FlagWords(flag)) words.push_back(word);
        }
        out += CaseArm(ShellQuote(level.key), Join(words, " "));
    }
    out += "    esac\n}\n\n";

    out += "# Sets REPLY to the names (without dashes) of the flags that take a value.\n";
    out += "__vxcli_valued() {\n    REPLY=''\n    case \"$1\" in\n";
    for (const Level& level : levels) {
        std::vector<std::string> names;
        for (const cli::Flag& flag : level.flags) {
            // The walk skips the word after a flag listed here; for other flags it reads that word
            // as a further flag, a subcommand or an argument.
            if (!TakesValue(flag)) continue;
            // Names go in bare because the walk strips up to two dashes before looking them up.
            names.push_back(flag.name);
            names.insert(names.end(), flag.aliases.begin(), flag.aliases.end());
        }
        // The walk searches for the name with a space on both sides, so the separator must be a
        // space and "id" is not found inside "grid".
        if (!names.empty()) out += CaseArm(ShellQuote(level.key), Join(names, " "));
    }
    out += "    esac\n}\n\n";

    out += "# Sets REPLY to the values offered for a flag at a command path.\n";
    out += "__vxcli_values() {\n    REPLY=''\n    case \"$1|$2\" in\n";
    for (const Level& level : levels) {
        for (const cli::Flag& flag : level.flags) {
            const std::vector<std::string> values = FlagValues(flag);
            // Without an arm REPLY is empty, so a flag with no known values completes to nothing
            // instead of to subcommands.
            if (values.empty()) continue;
            std::vector<std::string> patterns{ShellQuote(level.key + "|" + flag.name)};
            for (const std::string& alias : flag.aliases) {
                patterns.push_back(ShellQuote(level.key + "|" + alias));
            }
            // compgen -W splits this text at spaces, so a single value must not contain one.
            out += CaseArm(Join(patterns, "|"), Join(values, " "));
        }
    }
    out += "    esac\n}\n";

    // Begins with a line break, which sets it apart from the last helper, and ends by registering
    // _vxcli for vxcli.
    out += kWalk;
    return out;
}

}  // namespace docgen
