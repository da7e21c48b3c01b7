// The depth estimate taken before the YAML reader: never below what libyaml would build, and
// not fooled by brackets inside texts.
#include "config/yaml_depth.h"

#include <gtest/gtest.h>

#include <string>

#include "config/yaml_fields.h"

namespace config::yaml {
namespace {

std::string Repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

TEST(YamlDepth, CountsEveryKindOfNesting) {
    struct Case {
        std::string text;
        std::size_t depth;
    };
    const Case cases[] = {
        {"", 0},
        {"plain text", 0},
        {"id: x\nname: y\n", 2},
        {"id: x\ncapabilities:\n    timeout: 10\n    sync: false\nname: y\n", 4},
        {"user:\n  id: u\naccess_token:\n  token: t\n", 4},
        {"a: [1, [2, {b: [3]}]]\n", 10},
        {"a:\n  - - - x\n", 8},
        {"- a: b\n  c: d\n", 4},
        {"? [a]\n: b\n", 4},
        {"--- {a: {b: c}}\n", 4},
        {"a: {b: [\n  c,\n  [d]\n  ]}\n", 8},
        // Brackets inside texts, comments and block texts nest nothing.
        {"name: \"[[[[\"\ndescription: '{{{{ it''s }'\n", 2},
        {"name: smile :-[ [[[[\n", 2},
        {"name: x # [[[[\n", 2},
        {"description: |\n  [[[[\n  {{{{\nid: x\n", 2},
        // A block text ends where its collection's next entry starts.
        {"- - |\n    [[[[\n  - [[[x]]]\n", 10},
        {"--- |\n[[[[\n--- [[x]]\n", 4},
        {"a: [\"]]]]\", '[[[[', x # ]]]]\n ]\n", 4},
        {"a: &anchor !tag [b]\nc: *anchor\n", 4},
        {" &-:\t--\n", 2},      // the anchor is "-": the colon after it makes a key
        {"key:\r- item\r", 2},  // a sequence in its mapping's column; old Mac line ends
    };
    for (const Case& c : cases) EXPECT_EQ(NestingDepth(c.text), c.depth) << c.text;
}

// The costly documents, each far past the limit and read in one pass.
TEST(YamlDepth, DeepDocumentsAreRefusedBeforeTheReader) {
    const std::size_t n = 200000;
    const std::string documents[] = {
        Repeat("[", n) + Repeat("]", n), "a: " + Repeat("{b: ", n) + "c" + Repeat("}", n),
        Repeat("- ", n) + "x\n", Repeat("[", n),  // never closed
    };
    for (const std::string& text : documents) {
        EXPECT_GT(NestingDepth(text), kMaxDepth);
        EXPECT_THROW(ParseDocument(text), Error);
    }
}

TEST(YamlDepth, NestingUpToTheLimitIsRead) {
    const std::size_t brackets = kMaxDepth / 2 - 1;  // a key's mapping and its brackets
    const std::string text = "a: " + Repeat("[", brackets) + Repeat("]", brackets);
    EXPECT_EQ(NestingDepth(text), kMaxDepth);
    EXPECT_NO_THROW(ParseDocument(text));
    const std::string deeper = "a: " + Repeat("[", brackets + 1) + Repeat("]", brackets + 1);
    EXPECT_THROW(ParseDocument(deeper), Error);
}

}  // namespace
}  // namespace config::yaml
