#include "config/yaml_fields.h"

#include <yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "config/uuid.h"
#include "util/utf8.h"

namespace config::yaml {
namespace {

constexpr size_t kNoKey = static_cast<size_t>(-1);

// Plain words that stand for no value.
bool IsNullWord(std::string_view text) {
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// Builds the nodes of one document from libyaml's events. libyaml's own document loader
// (yaml_parser_load) would build much the same, but it gives every untagged scalar the default
// !!str tag, so "name: null" (no value) and "name: !!str null" (the text "null") could no
// longer be told apart; the events keep the difference.
class Builder {
  public:
    explicit Builder(Document& document) : document_(document) {
        document_.nodes.emplace_back();  // the null root of a text without a document
    }

    // Takes one event; false once the first document has ended.
    bool Take(const yaml_event_t& event) {
        switch (event.type) {
            case YAML_SCALAR_EVENT: {
                const auto& scalar = event.data.scalar;
                Node node;
                node.text.assign(reinterpret_cast<const char*>(scalar.value), scalar.length);
                const bool untagged_plain =
                    scalar.style == YAML_PLAIN_SCALAR_STYLE && scalar.tag == nullptr;
                node.kind =
                    untagged_plain && IsNullWord(node.text) ? Node::Kind::Null : Node::Kind::Scalar;
                if (node.kind == Node::Kind::Null) node.text.clear();
                Place(Add(std::move(node), scalar.anchor));
                return true;
            }
            case YAML_MAPPING_START_EVENT:
                Open(Node::Kind::Mapping, event.data.mapping_start.anchor);
                return true;
            case YAML_SEQUENCE_START_EVENT:
                Open(Node::Kind::Sequence, event.data.sequence_start.anchor);
                return true;
            case YAML_MAPPING_END_EVENT:
            case YAML_SEQUENCE_END_EVENT:
                open_.pop_back();
                return true;
            case YAML_ALIAS_EVENT: {
                const auto found =
                    anchors_.find(reinterpret_cast<const char*>(event.data.alias.anchor));
                if (found == anchors_.end()) throw Error("an alias names no anchor");
                Place(found->second);
                return true;
            }
            case YAML_DOCUMENT_END_EVENT:
            case YAML_STREAM_END_EVENT:
                return false;
            default:
                return true;
        }
    }

  private:
    struct Level {
        size_t node;
        size_t key;  // of a mapping: the key read and waiting for its value
    };

    size_t Add(Node node, const unsigned char* anchor) {
        document_.nodes.push_back(std::move(node));
        const size_t index = document_.nodes.size() - 1;
        if (anchor != nullptr) anchors_[reinterpret_cast<const char*>(anchor)] = index;
        return index;
    }

    void Open(Node::Kind kind, const unsigned char* anchor) {
        if (open_.size() >= kMaxDepth) throw Error("nested more deeply than any record");
        Node node;
        node.kind = kind;
        const size_t index = Add(std::move(node), anchor);
        Place(index);
        open_.push_back({index, kNoKey});
    }

    // Puts a node where the document is being read: the root, a key, a value. Items of
    // sequences are not kept: no record reads one.
    void Place(size_t index) {
        if (open_.empty()) {
            document_.root = index;
            return;
        }
        Level& parent = open_.back();
        Node& collection = document_.nodes[parent.node];
        if (collection.kind != Node::Kind::Mapping) return;
        if (parent.key == kNoKey) {
            parent.key = index;
        } else {
            collection.members.emplace_back(parent.key, index);
            parent.key = kNoKey;
        }
    }

    Document& document_;
    std::vector<Level> open_;
    std::unordered_map<std::string, size_t> anchors_;
};

// The node under `key` in `map`, or none when `map` is absent or null or has no such key; the
// first of repeated keys counts.
Ref Value(Ref map, std::string_view key) {
    if (!map.Present() || map.Target().kind == Node::Kind::Null) return {};
    if (map.Target().kind != Node::Kind::Mapping) throw Error("expected a mapping");
    for (const auto& [k, v] : map.Target().members) {
        const Node& name = map.document->nodes[k];
        if (name.kind == Node::Kind::Scalar && name.text == key) return {map.document, v};
    }
    return {};
}

const std::string& ScalarText(Ref ref) {
    if (ref.Target().kind != Node::Kind::Scalar) throw Error("expected a scalar");
    return ref.Target().text;
}

// Lower case, upper case, or an upper-case letter before lower-case ones.
bool IsOneCase(std::string_view text) {
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (std::all_of(text.begin(), text.end(), lower)) return true;
    if (text.empty() || !upper(text.front())) return false;
    const std::string_view rest = text.substr(1);
    return std::all_of(rest.begin(), rest.end(), lower) ||
           std::all_of(rest.begin(), rest.end(), upper);
}

bool ToBoolean(const std::string& text) {
    if (IsOneCase(text)) {
        std::string lower = text;
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        for (const char* word : {"y", "yes", "true", "on"}) {
            if (lower == word) return true;
        }
        for (const char* word : {"n", "no", "false", "off"}) {
            if (lower == word) return false;
        }
    }
    throw Error("expected a boolean");
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int64_t ToInteger(const std::string& text) {
    // No blank before the number; any after it.
    if (text.empty() || IsBlank(text.front())) throw Error("expected an integer");
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 0);
    const bool rest_blank =
        std::all_of(static_cast<const char*>(end), text.c_str() + text.size(), IsBlank);
    if (errno != 0 || end == text.c_str() || !rest_blank) throw Error("expected an integer");
    return value;
}

// The text with every byte that is not UTF-8, and every character YAML does not allow, replaced
// by U+FFFD; nothing when there is none.
std::optional<std::string> Printable(std::string_view text) {
    std::optional<std::string> clean;
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = util::Utf8SequenceLength(text, pos);
        const bool allowed = length != 0 && IsPrintable(util::Utf8CodePoint(text, pos, length));
        const size_t taken = length == 0 ? 1 : length;
        if (!allowed && !clean) clean.emplace(text.substr(0, pos));
        if (clean) {
            if (allowed) {
                clean->append(text.substr(pos, taken));
            } else {
                clean->append("\xEF\xBF\xBD");
            }
        }
        pos += taken;
    }
    return clean;
}

}  // namespace

Document ParseDocument(std::string_view text) {
    const std::optional<std::string> clean = Printable(text);
    if (clean) text = *clean;
    Document document;
    Builder builder(document);
    yaml_parser_t parser;
    if (yaml_parser_initialize(&parser) == 0) throw Error("no memory for the YAML reader");
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    try {
        while (true) {
            yaml_event_t event;
            if (yaml_parser_parse(&parser, &event) == 0) {
                throw Error(parser.problem != nullptr ? parser.problem : "not YAML");
            }
            bool more;
            try {
                more = builder.Take(event);
            } catch (...) {
                yaml_event_delete(&event);
                throw;
            }
            yaml_event_delete(&event);
            if (!more) break;
        }
    } catch (...) {
        yaml_parser_delete(&parser);
        throw;
    }
    yaml_parser_delete(&parser);
    return document;
}

Ref Root(const Document& document) {
    return {&document, document.root};
}

Ref Mapping(Ref parent, std::string_view key) {
    const Ref node = Value(parent, key);
    if (!node.Present() || node.Target().kind == Node::Kind::Null) return {};
    if (node.Target().kind != Node::Kind::Mapping) throw Error("expected a mapping");
    return node;
}

void Read(Ref map, std::string_view key, std::string& field) {
    const Ref node = Value(map, key);
    if (!node.Present()) return;
    field = node.Target().kind == Node::Kind::Null ? std::string() : ScalarText(node);
}

void Read(Ref map, std::string_view key, bool& field) {
    const Ref node = Value(map, key);
    if (!node.Present()) return;
    field = node.Target().kind == Node::Kind::Null ? false : ToBoolean(ScalarText(node));
}

void Read(Ref map, std::string_view key, int64_t& field) {
    const Ref node = Value(map, key);
    if (!node.Present()) return;
    field = node.Target().kind == Node::Kind::Null ? 0 : ToInteger(ScalarText(node));
}

void Read(Ref map, std::string_view key, Instant& field) {
    const Ref node = Value(map, key);
    if (!node.Present()) return;
    if (node.Target().kind == Node::Kind::Null) {
        field = Instant{};
        return;
    }
    const auto parsed = ParseRfc3339(ScalarText(node));
    if (!parsed) throw Error("expected an RFC 3339 time");
    field = *parsed;
}

void Read(Ref map, std::string_view key, UuidField<std::string> field) {
    const Ref node = Value(map, key);
    if (!node.Present()) return;
    if (node.Target().kind == Node::Kind::Null) {
        field.text = std::string(kNilUuid);
        return;
    }
    const auto parsed = ParseUuid(ScalarText(node));
    if (!parsed) throw Error("expected a UUID");
    field.text = *parsed;
}

}  // namespace config::yaml
