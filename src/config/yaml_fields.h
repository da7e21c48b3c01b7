// Reading record fields from a YAML mapping: a present key replaces the field, an absent key
// leaves it, a null clears it, and a value of the wrong kind throws YAML::Exception.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string>

#include "config/instant.h"

namespace config::yaml {

// The mapping under `key`, or an undefined node when absent or null. Throws when the document
// or the value is not a mapping.
YAML::Node Mapping(const YAML::Node& parent, const char* key);

void Read(const YAML::Node& map, const char* key, std::string& field);
void Read(const YAML::Node& map, const char* key, bool& field);
void Read(const YAML::Node& map, const char* key, int64_t& field);
void Read(const YAML::Node& map, const char* key, Instant& field);
void ReadUuid(const YAML::Node& map, const char* key, std::string& field);

// Parses a whole document; an empty document is an empty mapping.
YAML::Node ParseDocument(const std::string& text);

}  // namespace config::yaml
