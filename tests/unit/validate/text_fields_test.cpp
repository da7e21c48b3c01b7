/*
 * Runs the validators for name, description, id, hash, node, query and arch, and compares the
 * value, the exit status and stdout with what is expected. Rows of a table go through Check, which
 * builds the flags, runs the validator under RunValidator with the typed input and compares the
 * three results. Apart from arch, an accepted flag value is echoed on a labelled line, while a
 * typed value leaves just the prompt in the output. The parsing helpers IsNodeId, IsIPv4,
 * UnescapeQuery and appendArch are also called directly, without flags or output.
 */
#include <gtest/gtest.h>

#include <functional>

#include "validate/arch.h"
#include "validate/harness.h"
#include "validate/identifiers.h"
#include "validate/node.h"
#include "validate/query.h"
#include "validate/text_fields.h"

namespace {

using validate_test::ErrorLines;
using validate_test::FlagSet;
using validate_test::RunValidator;

// One run of a text validator: flags, typed input, then the result (or status 1) and stdout.
struct TextCase {
    std::string label;
    // An empty set means that no flag was given, which is not the same as a flag with an empty
    // value: without its flag the name is asked for, with an empty one it is checked and refused.
    FlagSet flags;
    // An empty string is input that is already closed; "\n" is an empty line that was typed.
    std::string input;
    // In the tables {} is nothing, while "" is an empty text that was accepted.
    std::optional<std::string> value;  // nothing: the process ends with status 1
    // The whole of stdout, compared exactly: the echo or the prompt, then the error lines if there
    // are any.
    std::string out;
};

// Runs each row with flags of its own, so no row depends on an earlier one. The label is printed
// with a mismatch to tell which row it came from.
void Check(const std::function<std::string(const cli::Context&)>& validator,
           const std::vector<TextCase>& cases) {
    for (const auto& c : cases) {
        // Held in a local because the lambda below takes it by reference.
        const cli::Context flags = c.flags.Context();
        const auto outcome = RunValidator([&] { return validator(flags); }, c.input);
        EXPECT_EQ(outcome.value, c.value) << c.label;
        // The status follows from the value: a row with a value expects no exit at all, a row
        // without one expects 1. The 1 is wrapped in an optional because nullopt and a plain int
        // have no common type for the conditional.
        EXPECT_EQ(outcome.status, c.value ? std::nullopt : std::optional<int>(1)) << c.label;
        EXPECT_EQ(outcome.out, c.out) << c.label;
    }
}

// The refusal of a name that breaks the rule. A missing typed name has another text, so that one
// is spelled out in its rows.
const std::string kAlnum = ErrorLines("INVALID_NAME", "only support alphanum characters!");
const std::string kDescription =
    ErrorLines("INVALID_DESCRIPTION", "only support printascii & 256 characters");
const std::string kBadId = ErrorLines("INVALID_ID", "ID entered is invalid!");
// The accepted sample: its third group starts with 4, the version, and its fourth with 9, one of
// the four variant digits allowed.
const std::string kNodeV4 = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// A flag's value is echoed before it is checked, so a refused name still stands in the output
// ahead of the error. Typed input is read up to the end of the first line, "World7\nrest\n" giving
// "World7", and is not trimmed, so " fx" fails on its blank. An empty flag breaks the character
// rule, whereas an empty line or closed input gets the message about a missing name.
TEST(NameField, FlagOrPrompt) {
    Check(validate::IsNameValid,
          {
              {"flag", {{{"name", "hello42"}}}, "", "hello42", "🥼 Name → hello42\n"},
              {"empty flag fails the rule", {{{"name", ""}}}, "", {}, "🥼 Name → \n" + kAlnum},
              {"hyphen", {{{"name", "my-fx"}}}, "", {}, "🥼 Name → my-fx\n" + kAlnum},
              {"accent", {{{"name", "héllo"}}}, "", {}, "🥼 Name → héllo\n" + kAlnum},
              {"typed", {}, "World7\nrest\n", "World7", "🥼 Name → "},
              {"typed with blanks", {}, " fx\n", {}, "🥼 Name → " + kAlnum},
              {"nothing typed",
               {},
               "\n",
               {},
               "🥼 Name → " + ErrorLines("INVALID_NAME", "you must supply a name!")},
              {"closed input",
               {},
               "",
               {},
               "🥼 Name → " + ErrorLines("INVALID_NAME", "you must supply a name!")},
          });
}

// An empty description is accepted, from the flag as well as from the prompt. The blank and the
// tilde are the two ends of printable ASCII and both pass; a tab lies below that range and the
// bytes of "é" above it.
TEST(DescriptionField, PrintableAsciiUpTo256) {
    // Parentheses choose the constructor that repeats a character; braces would be taken as a list
    // of characters.
    const std::string longest(256, 'd');
    const std::string too_long(257, 'd');
    Check(
        validate::IsDescriptionValid,
        {
            {"empty flag", {{{"description", ""}}}, "", "", "👔 Description → \n"},
            {"256", {{{"description", longest}}}, "", longest, "👔 Description → " + longest + "\n"},
            {"257",
             {{{"description", too_long}}},
             "",
             {},
             "👔 Description → " + too_long + "\n" + kDescription},
            {"all printable",
             {{{"description", " ~Fx, v2!"}}},
             "",
             " ~Fx, v2!",
             "👔 Description →  ~Fx, v2!\n"},
            {"tab", {{{"description", "a\tb"}}}, "", {}, "👔 Description → a\tb\n" + kDescription},
            {"non-ascii",
             {{{"description", "café"}}},
             "",
             {},
             "👔 Description → café\n" + kDescription},
            {"nothing typed", {}, "\n", "", "👔 Description → "},
            {"typed", {}, "my node\n", "my node", "👔 Description → "},
        });
}

// The rows with 23 and 25 digits hold the length from both sides. The row that is not hex has 24
// characters with a single "g" among them, so the digit check alone must refuse it. An empty flag
// counts as an invalid ID, while an empty answer to the prompt has a message of its own.
TEST(IdField, TwentyFourLowerHexDigits) {
    Check(validate::IsIDValid,
          {
              {"valid",
               {{{"id", "0123456789abcdef01234567"}}},
               "",
               "0123456789abcdef01234567",
               "🔖 ID → 0123456789abcdef01234567\n"},
              {"upper case",
               {{{"id", "0123456789ABCDEF01234567"}}},
               "",
               {},
               "🔖 ID → 0123456789ABCDEF01234567\n" + kBadId},
              {"23 digits",
               {{{"id", "0123456789abcdef0123456"}}},
               "",
               {},
               "🔖 ID → 0123456789abcdef0123456\n" + kBadId},
              {"25 digits",
               {{{"id", "0123456789abcdef012345678"}}},
               "",
               {},
               "🔖 ID → 0123456789abcdef012345678\n" + kBadId},
              {"not hex",
               {{{"id", "0123456789abcdefg1234567"}}},
               "",
               {},
               "🔖 ID → 0123456789abcdefg1234567\n" + kBadId},
              {"empty flag", {{{"id", ""}}}, "", {}, "🔖 ID → \n" + kBadId},
              {"typed", {}, "aaaaaaaaaaaaaaaaaaaaaaaa\n", "aaaaaaaaaaaaaaaaaaaaaaaa", "🔖 ID → "},
              {"nothing typed",
               {},
               "",
               {},
               "🔖 ID → " + ErrorLines("INVALID_ID", "you must supply ID of fx!")},
          });
}

TEST(HashField, LowerCaseVersion4Uuid) {
    // Each entry breaks the form in its own way. The last one still has 36 characters and four
    // hyphens, but two of the hyphens are misplaced, so counting them would not be enough. The
    // version 1 entry must stay first, as rejected[0] is used again below.
    const std::vector<std::string> rejected{
        "3f2504e0-4f89-11d3-9a0c-0305e82c3301",  // version 1
        "3F2504E0-4F89-41D3-9A0C-0305E82C3301",  // upper case
        "3f2504e0-4f89-41d3-ca0c-0305e82c3301",  // variant c
        "3f2504e04f8941d39a0c0305e82c3301",      // no hyphens
        "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}", "3f2504e0-4f89-41d3-9a0c-0305e82c330",
        "3f2504e0-4f89-41d3-9a0c-0305e82c3301a",  "3f2504e0-4f8941d3-9a0c--0305e82c3301",
    };
    for (const auto& id : rejected) EXPECT_FALSE(validate::IsNodeId(id)) << id;
    // The variant digit must have the top bits 10, which leaves 8 (1000) to b (1011). With "9" the
    // text built here is kNodeV4 again.
    for (const char* variant : {"8", "9", "a", "b"}) {
        const std::string id = "3f2504e0-4f89-41d3-" + std::string(variant) + "a0c-0305e82c3301";
        EXPECT_TRUE(validate::IsNodeId(id)) << id;
    }

    // The label and the refusal are those of the ID field, but the message for a missing value
    // speaks of a node instead of fx.
    Check(validate::IsHashValid,
          {
              {"valid", {{{"hash", kNodeV4}}}, "", kNodeV4, "🔖 ID → " + kNodeV4 + "\n"},
              {"version 1",
               {{{"hash", rejected[0]}}},
               "",
               {},
               "🔖 ID → " + rejected[0] + "\n" + kBadId},
              {"typed", {}, kNodeV4 + "\n", kNodeV4, "🔖 ID → "},
              {"nothing typed",
               {},
               "\n",
               {},
               "🔖 ID → " + ErrorLines("INVALID_ID", "you must supply ID of node!")},
          });
}

TEST(NodeField, Ipv4DottedDecimalOnly) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"192.168.5.4", true}, {"0.0.0.0", true},         {"255.255.255.255", true},
        {"10.0.0.0", true},    {"256.1.1.1", false},      {"1.2.3", false},
        {"1.2.3.4.5", false},  {"1.2.3.4.", false},       {".1.2.3.4", false},
        {"1..2.3", false},     {"01.2.3.4", false},       {"1.2.3.04", false},
        {"1.2.3.00", false},   {" 1.2.3.4", false},       {"1.2.3.4 ", false},
        {"::1", false},        {"::ffff:1.2.3.4", false}, {"0x1.2.3.4", false},
        {"1234.1.1.1", false}, {"+1.2.3.4", false},       {"", false},
        {"1.2.3.4/24", false},
    };
    for (const auto& c : cases) EXPECT_EQ(validate::IsIPv4(c.text), c.valid) << c.text;
}

// The presence of the external flag chooses the branch, not its value: "false" still leads to the
// ID. Each branch ignores the other's flag, so external with just an ip flag asks for an ID.
TEST(NodeField, ExternalIdOrAddress) {
    const std::string kBadIp = ErrorLines("INVALID_IP", "IP entered is invalid!");
    // Unlike the name and ID fields, this one checks a flag's value before echoing it, so a bad
    // one prints the error lines alone. A typed ID is checked as well, but a typed IP is returned
    // as it stands, as "my-host" shows.
    Check(validate::IsNodeValid,
          {
              {"external id: checked, then echoed",
               {{{"external", "true"}, {"id", kNodeV4}}},
               "",
               kNodeV4,
               "📌 ID → " + kNodeV4 + "\n"},
              {"external bad id: no echo",
               {{{"external", "true"}, {"id", "node-1"}}},
               "",
               {},
               kBadId},
              {"external=false still takes the id branch",
               {{{"external", "false"}, {"id", kNodeV4}}},
               "",
               kNodeV4,
               "📌 ID → " + kNodeV4 + "\n"},
              {"external typed id",
               {{{"external", "true"}, {"ip", "1.2.3.4"}}},
               kNodeV4 + "\n",
               kNodeV4,
               "📌 ID → "},
              {"external typed bad id", {{{"external", "true"}}}, "nope\n", {}, "📌 ID → " + kBadId},
              {"external nothing typed",
               {{{"external", "true"}}},
               "",
               {},
               "📌 ID → " + ErrorLines("INVALID_ID", "you must supply ID of node!")},
              {"ip: checked, then echoed",
               {{{"ip", "192.168.5.4"}}},
               "",
               "192.168.5.4",
               "📡 IP → 192.168.5.4\n"},
              {"ip with a leading zero", {{{"ip", "01.2.3.4"}}}, "", {}, kBadIp},
              {"id without external is ignored",
               {{{"id", kNodeV4}, {"ip", "10.0.0.1"}}},
               "",
               "10.0.0.1",
               "📡 IP → 10.0.0.1\n"},
              {"typed ip is not checked", {}, "my-host\n", "my-host", "📡 IP → "},
              {"nothing typed",
               {},
               "\n",
               {},
               "📡 IP → " + ErrorLines("INVALID_IP", "you must supply IP of node!")},
          });
}

TEST(QueryField, Decoding) {
    struct Case {
        const char* text;
        // Nothing when the text holds a malformed escape.
        std::optional<std::string> decoded;
    };
    // Hex digits count in either case, and a plus becomes a blank. The three escapes "%e2%82%AC"
    // are the UTF-8 bytes of one character. A single bad or cut-off escape refuses the whole text,
    // even after a good part, as in "ok%20then%".
    const Case cases[] = {
        {"a%20b", "a b"},   {"a+b", "a b"}, {"x=1&y=%3D", "x=1&y=="},
        {"%e2%82%AC", "€"}, {"%25", "%"},   {"plain", "plain"},
        {"%zz", {}},        {"%4", {}},     {"%", {}},
        {"a%2", {}},        {"%g0", {}},    {"ok%20then%", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(validate::UnescapeQuery(c.text), c.decoded) << c.text;

    // The value is the decoded query with "?" in front, or an empty text without it when there is
    // no query. The echo shows the flag as given, still escaped. Here the flag's value matters:
    // no-query=true leaves the typed line unused, while no-query=false asks.
    Check(validate::IsQueryValid,
          {
              {"flag", {{{"query", "name=a%20b"}}}, "", "?name=a b", "🔍 Query → name=a%20b\n"},
              {"no-query", {{{"no-query", "true"}}}, "typed\n", "", "🔍 Query → \n"},
              {"no-query=false asks", {{{"no-query", "false"}}}, "q=1+2\n", "?q=1 2", "🔍 Query → "},
              {"bad escape",
               {{{"query", "a=%zz"}}},
               "",
               {},
               "🔍 Query → a=%zz\n" + ErrorLines("INVALID_QUERY", "query entered is invalid!")},
              {"nothing typed", {}, "\n", "", "🔍 Query → "},
          });
}

TEST(ArchField, AppendArch) {
    struct Case {
        const char* text;
        // Can look the same for different lists: "," gives an empty text here but a list of one
        // empty element, which is why both are compared.
        std::string joined;
        std::vector<std::string> list;
    };
    // Repeats are dropped in order of first appearance, and one empty piece after the last comma
    // does not count. So "amd64,amd64," leaves one element, while "amd64,," splits into "amd64"
    // and two empty pieces, of which one stays and gives "amd64,".
    const Case cases[] = {
        {"amd64,amd64,", "amd64", {"amd64"}},
        {"amd64,arm64,amd64", "amd64,arm64", {"amd64", "arm64"}},
        {"amd64,,amd64", "amd64,", {"amd64", ""}},
        {",", "", {""}},
        {"amd64,,", "amd64,", {"amd64", ""}},
    };
    for (const auto& c : cases) {
        const validate::ArchList archs = validate::appendArch(c.text);
        EXPECT_EQ(archs.joined, c.joined) << c.text;
        EXPECT_EQ(archs.list, c.list) << c.text;
    }

    const std::string kOnly = ErrorLines("INVALID_ARCH", "only support amd64");
    // Check takes validators that return a string, so the joined form is picked out of the
    // ArchList.
    const auto joined = [](const cli::Context& flags) {
        return validate::IsArchValid(flags).joined;
    };
    // An absent or empty flag falls back to amd64 without asking or printing. One element other
    // than amd64 refuses the whole list, an empty one between commas included.
    Check(joined, {
                      {"absent", {}, "", "amd64", ""},
                      {"empty", {{{"arch", ""}}}, "", "amd64", ""},
                      {"twice", {{{"arch", "amd64,amd64,"}}}, "", "amd64", ""},
                      {"arm64", {{{"arch", "arm64"}}}, "", {}, kOnly},
                      {"amd64,arm64", {{{"arch", "amd64,arm64"}}}, "", {}, kOnly},
                      {"empty element", {{{"arch", "amd64,,amd64"}}}, "", {}, kOnly},
                  });
    // The list the command sends and shows, beside the joined form above.
    for (const char* arch : {"", "amd64,amd64,"}) {
        const FlagSet set{{{"arch", arch}}};
        const cli::Context flags = set.Context();
        // No input is passed, since this field does not prompt.
        const auto outcome = RunValidator([&] { return validate::IsArchValid(flags).list; });
        EXPECT_EQ(outcome.value, (std::vector<std::string>{"amd64"})) << arch;
    }
}

// A name with a hyphen is echoed and then refused, so one run shows both colours. The expected
// text is written out in full, with code 96 around the value, 91 around the error code and 0
// resetting after each; labels and message stay plain.
TEST(EchoLine, ValueInBrightCyanAndCodeInBrightRed) {
    const cli::Context flags = FlagSet{{{"name", "fx-1"}}}.Context();
    // Colouring is asked for here; the runs above leave it out and expect no escape codes.
    const auto outcome =
        RunValidator([&] { return validate::IsNameValid(flags); }, "", console::Colouring::On);
    EXPECT_EQ(outcome.out,
              "🥼 Name → \x1b[96mfx-1\x1b[0m\n"
              "\n😐 \x1b[91mINVALID_NAME\x1b[0m → only support alphanum characters!\n");
    EXPECT_EQ(outcome.status, 1);
}

}  // namespace
