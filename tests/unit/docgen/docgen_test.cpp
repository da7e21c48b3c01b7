/*
 * Checks the generators that turn a command tree into bash, zsh and fish completion scripts and a
 * man page. The output tests build the same small tree with Fixture() and search the generated
 * text for exact fragments, so the tree's names and usage texts are tied to the strings expected
 * further down. The quoting helpers are then run alone through a table. The last test leaves the
 * fixture and holds the example session against the tree that commands::BuildApp returns.
 */
#include <gtest/gtest.h>

#include "commands/tree.h"
#include "docgen/bash_completion.h"
#include "docgen/fish_completion.h"
#include "docgen/man_page.h"
#include "docgen/quote.h"
#include "docgen/visible_tree.h"
#include "docgen/zsh_completion.h"

namespace {

using cli::FlagKind;

// A small tree with every kind of thing the generators treat differently: an alias, a
// multi-letter one-dash alias, a --lang flag, hidden commands and flags, and usage texts with
// the characters each output language quotes.
cli::App Fixture() {
    cli::App app;
    app.name = "vxcli";
    app.usage = "tag-line";
    app.version = "1.2.3";
    app.global_flags = {
        {"plain", {}, FlagKind::Boolean, "plain tty", "false", cli::Visibility::Hidden}};

    // Inner commands are filled in before the command that takes them: beta goes into alpha, then
    // alpha into the app.
    cli::Command beta;
    beta.name = "beta";
    beta.usage = "second level";
    // Neither the flag nor its usage text lists any languages, so the values expected for it below
    // are supplied by docgen::FlagValues.
    beta.SetFlags({{"lang", {"l"}, FlagKind::String, "language", "", cli::Visibility::Shown}});

    cli::Command alpha;
    alpha.name = "alpha";
    alpha.aliases = {"al"};
    alpha.usage = "it's [odd]: \\ yes";
    alpha.SetFlags(
        {{"no-folder", {"nf"}, FlagKind::Boolean, "uses ] 'here'", "", cli::Visibility::Shown},
         {"count", {"c"}, FlagKind::Integer, "how many", "3", cli::Visibility::Shown},
         {"secret-flag", {"s"}, FlagKind::String, "never shown", "", cli::Visibility::Hidden}});
    alpha.SetSubcommands({beta});

    cli::Command ghost;
    ghost.name = "ghost";
    ghost.usage = "hidden command";
    ghost.visibility = cli::Visibility::Hidden;

    app.commands = {alpha, ghost};
    return app;
}

TEST(DocgenVisibleTree, ListsOnlyWhatHelpShows) {
    const cli::App app = Fixture();
    const auto commands = docgen::VisibleCommands(app);
    // Alpha and beta remain and ghost is dropped. A parent comes before its child, and a path
    // holds the words from the top level down without the app's name.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].path, (std::vector<std::string>{"alpha"}));
    EXPECT_EQ(commands[1].path, (std::vector<std::string>{"alpha", "beta"}));

    std::vector<std::string> words;
    for (const auto& flag : docgen::VisibleFlags(*commands[0].command)) {
        for (const auto& word : docgen::FlagWords(flag)) words.push_back(word);
    }
    // The fixture never declares --help; VisibleFlags adds it after the declared flags. A flag's
    // name gets two dashes and each alias one, whatever its length, hence -nf.
    EXPECT_EQ(words,
              (std::vector<std::string>{"--no-folder", "-nf", "--count", "-c", "--help", "-h"}));

    words.clear();
    for (const auto& flag : docgen::VisibleGlobalFlags(app)) words.push_back(flag.name);
    // The fixture's one global flag is hidden, so just the two added ones are left.
    EXPECT_EQ(words, (std::vector<std::string>{"help", "version"}));

    EXPECT_EQ(docgen::FlagValues(commands[1].command->Flags()[0]),
              (std::vector<std::string>{"go", "js", "py", "cs", "rb", "rs"}));
    EXPECT_TRUE(docgen::FlagValues(commands[0].command->Flags()[1]).empty());
}

TEST(DocgenOutputs, LeaveHiddenCommandsAndFlagsOut) {
    const cli::App app = Fixture();
    const std::vector<std::pair<std::string, std::string>> outputs = {
        {"bash", docgen::BashCompletion(app)},
        {"zsh", docgen::ZshCompletion(app)},
        {"fish", docgen::FishCompletion(app)},
        {"man", docgen::ManPage(app, {"2026-01-01", {{"VX_API_URL", "Production API base URL"}}})},
    };
    for (const auto& [kind, text] : outputs) {
        SCOPED_TRACE(kind);
        // These are bare substring searches over the whole output, so a generator's own fixed text
        // may not contain these words either. "secret" stands for --secret-flag.
        for (const char* hidden : {"ghost", "secret", "never shown", "plain"}) {
            EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
        }
        for (const char* shown : {"alpha", "beta", "nf", "count", "help"}) {
            EXPECT_NE(text.find(shown), std::string::npos) << shown;
        }
    }
}

TEST(DocgenOutputs, QuoteUsageTextsForEachLanguage) {
    const cli::App app = Fixture();
    const std::string zsh = docgen::ZshCompletion(app);
    // A single quote cannot be escaped inside shell single quotes, so it's becomes it'\''s: close,
    // escaped quote, reopen. The brackets and the backslash stay as they are in this
    // name:description list.
    EXPECT_NE(zsh.find(R"('alpha:it'\''s [odd]: \ yes')"), std::string::npos);
    // The leading parentheses stop zsh from offering either spelling once one was typed. The
    // description sits in brackets here, so its own ] needs a backslash, unlike in the command
    // list above.
    EXPECT_NE(zsh.find(R"('(--no-folder -nf)'{--no-folder,-nf}'[uses \] '\''here'\'']')"),
              std::string::npos);
    // With = the value may be joined to --lang, while -l takes it without one.
    EXPECT_NE(zsh.find(R"({--lang=,-l}'[language]:value:(go js py cs rb rs)')"), std::string::npos);
    // The alias must lead to the same function as the full name, or completion would stop after
    // "al".
    EXPECT_NE(zsh.find("('alpha'|'al') _vxcli__alpha"), std::string::npos);

    const std::string fish = docgen::FishCompletion(app);
    // Fish takes -l for long names, -s for one letter and -o for several letters after one dash,
    // so nf needs -o. Inside its single quotes a quote is escaped with a backslash.
    EXPECT_NE(fish.find(R"(-l 'no-folder' -o 'nf' -d 'uses ] \'here\'')"), std::string::npos);
    EXPECT_NE(fish.find(R"(-l 'lang' -s 'l' -x -a 'go js py cs rb rs')"), std::string::npos);
    EXPECT_NE(fish.find(R"(-a 'al' -d 'it\'s [odd]: \\ yes')"), std::string::npos);

    const std::string bash = docgen::BashCompletion(app);
    // The text before the bar is the parent's path, empty at the top level. Both spellings give
    // the full name, so later lookups need to know just that one.
    EXPECT_NE(bash.find("'|alpha'|'|al') REPLY='alpha'"), std::string::npos);
    // no-folder is Boolean and takes no value, so it must be missing from this list.
    EXPECT_NE(bash.find("'alpha') REPLY='count c'"), std::string::npos);  // flags taking values

    const std::string man = docgen::ManPage(app, {"2026-01-01", {}});
    // In roff \e prints a backslash. The generator also ends the usage text with a full stop.
    EXPECT_NE(man.find("it's [odd]: \\e yes."), std::string::npos);
    EXPECT_NE(man.find("\\fB\\-\\-count\\fR, \\fB\\-c\\fR \\fIinteger\\fR\nhow many (default: 3)"),
              std::string::npos);
}

TEST(DocgenQuote, Table) {
    struct Case {
        // A plain function pointer lets one loop run all the helpers, so each must have exactly
        // this signature.
        std::string (*quote)(std::string_view);
        std::string in, out;
    };
    // Roff reads a line starting with a dot or a quote as a request, so RoffEscape puts \& before
    // it. The check applies to every line of the input, and the dot inside "mid.dle" is left
    // alone.
    const Case cases[] = {
        {docgen::ShellQuote, "plain", "'plain'"},
        {docgen::ShellQuote, "it's $HOME `x`", R"('it'\''s $HOME `x`')"},
        {docgen::FishQuote, R"(it's \n)", R"('it\'s \\n')"},
        {docgen::ZshSpecEscape, R"(a[b]:c\d)", R"(a\[b\]\:c\\d)"},
        {docgen::RoffEscape, "--flag a\\b", "\\-\\-flag a\\eb"},
        {docgen::RoffEscape, ".start\n'quote\nmid.dle", "\\&.start\n\\&'quote\nmid.dle"},
        {docgen::Identifier, "self-hosted x", "self_hosted_x"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.quote(c.in), c.out) << c.in;
}

TEST(DocgenExample, FitsTheRealTree) {
    const cli::App app = commands::BuildApp("1.0");
    for (const std::string& line : docgen::ExampleSession()) {
        EXPECT_EQ(docgen::CheckExample(app, line), std::nullopt) << line;
    }
    struct Case {
        std::string line;
        bool fits;
    };
    // Lines that do not start with vxcli pass unchecked, as "cd somewhere" shows. Aliases such as
    // fx count as fitting, but hidden commands and flags do not, even though the tree contains
    // them.
    const Case cases[] = {
        {"vxcli fx init -n a -l go -d 'two words' -nf", true},
        {"cd somewhere", true},
        {"vxcli fix", false},                         // hidden command
        {"vxcli function init --timeout 20", false},  // hidden flag
        {"vxcli function nope", false},
        {"vxcli --plain info", false},
        {"vxcli function start -p", true},  // a missing value is the example's affair
    };
    for (const Case& c : cases) {
        // CheckExample returns a value when it has a complaint, so a fitting line is one without a
        // value.
        EXPECT_EQ(docgen::CheckExample(app, c.line).has_value(), !c.fits) << c.line;
    }
}

}  // namespace
