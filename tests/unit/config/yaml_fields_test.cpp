// The YAML reader's limit on nesting: any kind of collection may nest up to the limit, one level
// more is refused while reading, and texts crafted to nest hundreds of thousands of levels are
// refused as quickly as the first level too many.
#include "config/yaml_fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace config::yaml {
namespace {

std::string Repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

// A text whose collections nest exactly `depth` levels.
struct Nesting {
    const char* kind;
    std::function<std::string(std::size_t)> text;
};

const Nesting kNestings[] = {
    {"flow sequences", [](std::size_t d) { return Repeat("[", d) + Repeat("]", d); }},
    {"flow mappings",
     [](std::size_t d) { return Repeat("{a: ", d) + "b" + Repeat("}", d) + "\n"; }},
    {"block sequences", [](std::size_t d) { return Repeat("- ", d) + "x\n"; }},
    {"block mappings",
     [](std::size_t d) {
         std::string text;
         for (std::size_t i = 0; i < d; ++i) text += std::string(i, ' ') + "a:\n";
         return text + std::string(d, ' ') + "x\n";
     }},
    {"a key's mapping, then brackets",
     [](std::size_t d) { return "a: " + Repeat("[", d - 1) + Repeat("]", d - 1) + "\n"; }},
    // Brackets in quoted texts, comments and block texts nest nothing.
    {"brackets in texts",
     [](std::size_t d) {
         return "q: \"" + Repeat("[", 100) +
                "\"\nc: '{{{{' # [[[[\nb: |\n  [[[[\nd: " + Repeat("[", d - 1) +
                Repeat("]", d - 1) + "\n";
     }},
    {"anchors and tags",
     [](std::size_t d) { return "&a: !t " + Repeat("&b [", d - 1) + Repeat("]", d - 1) + "\n"; }},
};

TEST(YamlFields, CollectionsNestUpToTheLimit) {
    for (const Nesting& nesting : kNestings) {
        EXPECT_NO_THROW(ParseDocument(nesting.text(kMaxDepth))) << nesting.kind;
        try {
            ParseDocument(nesting.text(kMaxDepth + 1));
            ADD_FAILURE() << nesting.kind << ": one level too many was read";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "nested more deeply than any record") << nesting.kind;
        }
    }
}

// Before the limit, libyaml took minutes over the first of these: its time grows with the
// square of the depth of flow collections.
TEST(YamlFields, DeepTextsAreRefusedAtTheFirstLevelTooMany) {
    const std::size_t n = 200000;
    const std::string texts[] = {
        Repeat("[", n) + Repeat("]", n),
        "a: " + Repeat("{b: ", n) + "c" + Repeat("}", n),
        Repeat("- ", n) + "x\n",
        Repeat("[", n),  // never closed
        Repeat("[\n", n),
    };
    for (const std::string& text : texts) {
        EXPECT_THROW(ParseDocument(text), Error) << text.substr(0, 20);
    }
}

// Only the first document is read, so a deep second one is never looked at.
TEST(YamlFields, OnlyTheFirstDocumentCounts) {
    const Document document = ParseDocument("id: x\n---\n" + Repeat("[", 1000) + "\n");
    EXPECT_EQ(document.nodes[document.root].kind, Node::Kind::Mapping);
}

}  // namespace
}  // namespace config::yaml
