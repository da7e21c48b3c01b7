// A quick reader of the records in exactly the form this program writes them: "key: value"
// lines, and "key:" lines heading a block of four-space-indented "key: value" lines, every
// value a plain word, "" or a simple double-quoted text. Anything else (a file edited by hand,
// a text that needed escapes) is left to the full YAML reader, which reads the same records.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/instant.h"

namespace config::plain {

struct Field {
    std::string_view section;  // the heading key, or empty at the top level
    std::string_view key;
    std::string_view value;  // as written, quotes included
};

// The fields in file order, or nothing when the text is not of that form.
std::optional<std::vector<Field>> Read(std::string_view text);

// The value of a field as each kind of record field takes it, or nothing when the value is not
// written the way this program writes that kind.
std::optional<std::string> Text(std::string_view value);
std::optional<bool> Boolean(std::string_view value);
std::optional<int64_t> Integer(std::string_view value);

// Stores the value in the field when it is written the way this program writes that kind of
// field; false (the field untouched) otherwise.
bool Assign(std::string_view value, std::string& field);
bool Assign(std::string_view value, bool& field);
bool Assign(std::string_view value, int64_t& field);
bool Assign(std::string_view value, Instant& field);

// Whether the fields have the record's shape: a block under each heading, and only under the
// headings in `blocks`, which never stand for a single value.
bool Fits(const std::vector<Field>& fields, std::initializer_list<std::string_view> blocks);

}  // namespace config::plain
