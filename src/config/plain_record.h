// The records in exactly the form this program writes them: "key: value" lines, and "key:"
// lines heading a block of four-space-indented "key: value" lines; every value a plain word or
// a double-quoted text: YAML in block form with an indent of four. The quick
// reader here takes the common case (plain words, "" and double-quoted texts without escapes);
// anything else (a file edited by hand, a text that needed escapes) is left to the full YAML
// reader, which reads the same records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/instant.h"
#include "config/uuid.h"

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
bool Assign(std::string_view value, UuidField<std::string> field);

// Whether the fields have the record's shape: a block under each heading, and only under the
// headings in `blocks`, which never stand for a single value.
bool Fits(const std::vector<Field>& fields, const std::vector<std::string_view>& blocks);

// Writing a record line by line: a heading, a field under the last heading, a top-level field.
// `written` is a value in its written form (WrittenText, WrittenBoolean, std::to_string).
void AppendHeading(std::string& out, std::string_view key);
void AppendBlockField(std::string& out, std::string_view key, std::string_view written);
void AppendField(std::string& out, std::string_view key, std::string_view written);

// A text as a value: a plain word when YAML reads the word back as that very text, otherwise
// double-quoted with YAML's escapes.
std::string WrittenText(std::string_view text);
std::string_view WrittenBoolean(bool value);

}  // namespace config::plain
