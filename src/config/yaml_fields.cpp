#include "config/yaml_fields.h"

#include <algorithm>

#include "config/uuid.h"

namespace config::yaml {
namespace {

// The node under `key`, or an undefined node when absent. Null values reset the field.
YAML::Node Value(const YAML::Node& map, const char* key) {
    if (!map.IsDefined() || map.IsNull()) return YAML::Node(YAML::NodeType::Undefined);
    if (!map.IsMap()) throw YAML::Exception(map.Mark(), "expected a mapping");
    return map[key];
}

YAML::Node Scalar(const YAML::Node& node) {
    if (!node.IsScalar()) throw YAML::Exception(node.Mark(), "expected a scalar");
    return node;
}

}  // namespace

YAML::Node Mapping(const YAML::Node& parent, const char* key) {
    YAML::Node node = Value(parent, key);
    if (node.IsDefined() && !node.IsNull() && !node.IsMap()) {
        throw YAML::Exception(node.Mark(), "expected a mapping");
    }
    return node;
}

void Read(const YAML::Node& map, const char* key, std::string& field) {
    const YAML::Node node = Value(map, key);
    if (!node.IsDefined()) return;
    field = node.IsNull() ? std::string() : Scalar(node).as<std::string>();
}

void Read(const YAML::Node& map, const char* key, bool& field) {
    const YAML::Node node = Value(map, key);
    if (!node.IsDefined()) return;
    field = node.IsNull() ? false : Scalar(node).as<bool>();
}

void Read(const YAML::Node& map, const char* key, int64_t& field) {
    const YAML::Node node = Value(map, key);
    if (!node.IsDefined()) return;
    field = node.IsNull() ? 0 : Scalar(node).as<int64_t>();
}

void Read(const YAML::Node& map, const char* key, Instant& field) {
    const YAML::Node node = Value(map, key);
    if (!node.IsDefined()) return;
    if (node.IsNull()) {
        field = Instant{};
        return;
    }
    const auto parsed = ParseRfc3339(Scalar(node).Scalar());
    if (!parsed) throw YAML::Exception(node.Mark(), "expected an RFC 3339 time");
    field = *parsed;
}

void ReadUuid(const YAML::Node& map, const char* key, std::string& field) {
    const YAML::Node node = Value(map, key);
    if (!node.IsDefined()) return;
    if (node.IsNull()) {
        field = std::string(kNilUuid);
        return;
    }
    const auto parsed = ParseUuid(Scalar(node).Scalar());
    if (!parsed) throw YAML::Exception(node.Mark(), "expected a UUID");
    field = *parsed;
}

YAML::Node ParseDocument(const std::string& text) {
    return YAML::Load(text);
}

}  // namespace config::yaml
