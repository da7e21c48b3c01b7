/*
 * Writes one fish script, partly from the command tree and partly from a fixed block. Two
 * generated lookup functions, one mapping a word to a subcommand and one listing the flags that
 * take a value, feed the fixed state function, which replays the words before the cursor. Its
 * three answers (path, waiting value, argument seen) drive the conditions on the `complete` lines
 * written last. The level keys tie this together: lookups and conditions must spell a path the
 * same way.
 */
#include "docgen/fish_completion.h"

#include <fmt/format.h>

#include "docgen/quote.h"
#include "docgen/visible_tree.h"

namespace docgen {
namespace {

// fish's -s takes one letter; longer one-dash aliases ("-nf") are its old-style options.
std::string FlagOptions(const cli::Flag& flag) {
    // A flag `lang` with alias `l` would give ` -l 'lang' -s 'l' -x -a '...' -d '...'`; the
    // leading space lets the caller append it straight after the condition.
    std::string out = " -l " + FishQuote(flag.name);
    for (const std::string& alias : flag.aliases) {
        out += (alias.size() == 1 ? " -s " : " -o ") + FishQuote(alias);
    }
    if (TakesValue(flag)) {
        // -x means that a value is required and that file names are not offered for it. -a splits
        // its one quoted string on spaces, so the joined values become separate candidates.
        out += " -x";
        const std::vector<std::string> values = FlagValues(flag);
        if (!values.empty()) out += " -a " + FishQuote(Join(values, " "));
    }
    return out + " -d " + FishQuote(flag.usage);
}

// The walk mirrors how vxcli reads its arguments: each command's flags come right after its
// word, a flag that takes a value swallows the next word (unless it holds "=value"), "--" ends
// the flags of a command, the next plain word may name a subcommand, and any other word is an
// argument after which vxcli reads nothing more. Prints the path, whether a flag waits for its
// value, and whether an argument was seen.
constexpr std::string_view kWalk = R"(
function __vxcli_state
    set -l path ''
    set -l flags_open 1
    set -l pending 0
    set -l done 0
    set -l words (commandline -opc)
    set -e words[1]
    for word in $words
        if test $pending = 1
            set pending 0
            continue
        end
        test $done = 1; and continue
        if test $flags_open = 1; and string match -q -- '-?*' $word
            if test $word = --
                set flags_open 0
                continue
            end
            set -l name (string replace -r -- '^--?' '' $word)
            string match -q -- '*=*' $name; and continue
            contains -- $name (__vxcli_valued $path); and set pending 1
            continue
        end
        set -l child (__vxcli_child $path $word)
        if test -n "$child"
            set path (string trim -- "$path $child")
            set flags_open 1
            continue
        end
        set done 1
    end
    printf '%s\n' $path $pending $done
end

# True where the flags of the command path apply.
function __vxcli_at -a want
    set -l state (__vxcli_state)
    test "$state[1]" = "$want"; and test $state[3] = 0
end

# True where a subcommand word of the command path may stand.
function __vxcli_at_word -a want
    set -l state (__vxcli_state)
    test "$state[1]" = "$want"; and test $state[2] = 0; and test $state[3] = 0
end

complete -c vxcli -f
)";

}  // namespace

std::string FishCompletion(const cli::App& app) {
    const std::vector<Level> levels = Levels(app);
    std::string out =
        "# fish completions for vxcli\n"
        "# Generated from the program's command tree by vxcli-docgen: change the tree, not this "
        "file.\n\n";

    out += "# Prints the command a word names below a command path.\n";
    out += "function __vxcli_child -a path word\n    switch \"$path|$word\"\n";
    for (const Level& level : levels) {
        for (const cli::Command* child : VisibleChildren(*level.children)) {
            // Below `function`, a child `init` gives the pattern 'function|init'; at the top level
            // the key is empty, so the pattern starts with the bar. Aliases share the case but
            // echo the real name, because the walk builds its path from this output and the level
            // keys hold real names only.
            std::vector<std::string> patterns{FishQuote(level.key + "|" + child->name)};
            for (const std::string& alias : child->aliases) {
                patterns.push_back(FishQuote(level.key + "|" + alias));
            }
            out += fmt::format("        case {}\n            echo {}\n", Join(patterns, " "),
                               FishQuote(child->name));
        }
    }
    out += "    end\nend\n\n";

    out +=
        "# Prints the names (without dashes) of the flags that take a value at a command path.\n";
    out += "function __vxcli_valued -a path\n    switch \"$path\"\n";
    for (const Level& level : levels) {
        std::vector<std::string> names;
        for (const cli::Flag& flag : level.flags) {
            if (!TakesValue(flag)) continue;
            // Written without dashes because the walk strips them before its `contains` test.
            names.push_back(FishQuote(flag.name));
            for (const std::string& alias : flag.aliases) names.push_back(FishQuote(alias));
        }
        // A level with no such flags gets no case, so the function prints nothing there and the
        // walk does not wait for a value.
        if (names.empty()) continue;
        out += fmt::format("        case {}\n            printf '%s\\n' {}\n", FishQuote(level.key),
                           Join(names, " "));
    }
    out += "    end\nend\n";

    out += kWalk;
    for (const Level& level : levels) {
        out += "\n";
        // Quoted twice: the inner quotes keep a path such as `function init` one argument when
        // fish evaluates the condition, the outer ones make the whole condition a single -n
        // argument.
        const std::string at = FishQuote("__vxcli_at " + FishQuote(level.key));
        const std::string at_word = FishQuote("__vxcli_at_word " + FishQuote(level.key));
        for (const cli::Command* child : VisibleChildren(*level.children)) {
            std::vector<std::string> words{child->name};
            words.insert(words.end(), child->aliases.begin(), child->aliases.end());
            for (const std::string& word : words) {
                out += fmt::format("complete -c vxcli -n {} -a {} -d {}\n", at_word,
                                   FishQuote(word), FishQuote(child->usage));
            }
        }
        for (const cli::Flag& flag : level.flags) {
            out += fmt::format("complete -c vxcli -n {}{}\n", at, FlagOptions(flag));
        }
    }
    return out;
}

}  // namespace docgen
