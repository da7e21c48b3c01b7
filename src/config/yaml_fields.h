// The full reader of the records: any YAML document (a file edited by hand, say), parsed with
// libyaml. Reading a field: a present key replaces the field, an absent key leaves it, a null
// clears it, and a value of the wrong kind throws yaml::Error. Scalars convert the way the
// records were always read: booleans as y/yes/true/on and n/no/false/off in lower, upper or
// title case; integers in decimal, 0x-hexadecimal or 0-octal with an optional sign.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/instant.h"
#include "config/uuid.h"

namespace config::yaml {

// A document that is not YAML, or a value of the wrong kind.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Node {
    enum class Kind { Null, Scalar, Mapping, Sequence };
    Kind kind = Kind::Null;
    std::string text;                                // of a scalar
    std::vector<std::pair<size_t, size_t>> members;  // of a mapping: key and value nodes
};

// The first document of a YAML text: all its nodes, an alias naming the node of its anchor.
struct Document {
    std::vector<Node> nodes;
    size_t root = 0;
};

// A node of a document, or none (an absent key).
struct Ref {
    const Document* document = nullptr;
    size_t index = 0;
    bool Present() const { return document != nullptr; }
    const Node& Target() const { return document->nodes[index]; }
};

// Whether YAML lets the character stand in a file as it is (others need escapes in a quoted
// text, or cannot be written at all).
constexpr bool IsPrintable(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
           (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Collections nested deeper than this are refused: a record nests three levels, and this is far
// beyond anything a hand-edited file plausibly adds.
inline constexpr std::size_t kMaxDepth = 64;

// Parses the first document of `text`; an empty text is a null document. Bytes that are not
// UTF-8 and characters YAML does not allow in a file (such as a file edited by hand, or written
// by an earlier version, may hold) read as U+FFFD. Throws Error, also as soon as the document
// nests deeper than kMaxDepth: libyaml spends time quadratic in the depth of nested flow
// collections, and stopping at the first level too many keeps any text linear (libyaml looks
// at most 1024 characters ahead of the events it has given).
Document ParseDocument(std::string_view text);
Ref Root(const Document& document);

// The mapping under `key`, or none when absent or null. Throws when `parent` or the value is
// not a mapping.
Ref Mapping(Ref parent, std::string_view key);

void Read(Ref map, std::string_view key, std::string& field);
void Read(Ref map, std::string_view key, bool& field);
void Read(Ref map, std::string_view key, int64_t& field);
void Read(Ref map, std::string_view key, Instant& field);
// An absent UUID (a null) reads as the nil UUID.
void Read(Ref map, std::string_view key, UuidField<std::string> field);

}  // namespace config::yaml
