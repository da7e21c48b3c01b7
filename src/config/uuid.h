// UUID texts: parsing the usual forms, the canonical form, and random version-4 UUIDs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace config {

// The canonical lower-case form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" of a UUID written in one
// of the accepted forms: canonical (any case), with "urn:uuid:" in front, wrapped in one character
// on each side (braces), or as 32 hexadecimal digits. Empty for anything else.
std::optional<std::string> ParseUuid(std::string_view text);

// A fresh random (version 4) UUID in canonical form.
std::string NewUuid();

// A record's text field that holds a UUID: read and checked as one, written as its text.
// `Text` is std::string, or const std::string when the record is only written.
template <class Text>
struct UuidField {
    Text& text;
};
template <class Text>
UuidField<Text> AsUuid(Text& text) {
    return {text};
}

inline constexpr std::string_view kNilUuid = "00000000-0000-0000-0000-000000000000";

}  // namespace config
