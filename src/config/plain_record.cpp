/*
 * Turns lines in a narrow subset of YAML into field views, and values back into lines, refusing
 * whatever falls outside the subset so that a caller can fall back on another reader. Read splits
 * and checks the lines, Fits compares the result with the headings a record expects, and the
 * Assign overloads convert one value at a time through Text, Boolean and Integer. A refusal is an
 * empty result or false. The fields are views into the text given to Read, so that text must
 * outlive them. When writing, WrittenText asks Text whether a value can stand without quotes.
 */
#include "config/plain_record.h"

#include <algorithm>

#include "config/yaml_fields.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace config::plain {
namespace {

// Shared by Read and AppendBlockField, so the indent written is the indent expected.
constexpr std::string_view kIndent = "    ";

bool IsKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Characters that never change what a plain YAML word means, wherever they stand in it after
// a first letter or digit: no blank, no comment, no flow or quoting characters.
bool IsWordChar(char c) {
    return IsKeyChar(c) || c == '-' || c == '.' || c == ':' || c == '/' || c == '@' || c == '+' ||
           c == '=' || c == '~' || c == '%';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "key: value" or "key:"; the value part is empty for the second.
bool SplitLine(std::string_view line, std::string_view& key, std::string_view& value) {
    // The first colon ends the key, so a value may hold more of them: "at: 10:30" gives the key
    // "at" and the value "10:30".
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    key = line.substr(0, colon);
    // A line indented by anything but exactly four spaces still has a blank in its key here, and
    // is refused.
    if (!std::all_of(key.begin(), key.end(), IsKeyChar)) return false;
    const std::string_view rest = line.substr(colon + 1);
    if (rest.empty()) {
        value = rest;
        return true;
    }
    // Exactly one space and then a value must follow the colon: "key:x" and "key: " are both
    // refused.
    if (rest.size() < 2 || rest[0] != ' ') return false;
    value = rest.substr(1);
    return true;
}

}  // namespace

std::optional<std::vector<Field>> Read(std::string_view text) {
    std::vector<Field> fields;
    fields.reserve(16);
    std::vector<std::string_view> headings;
    std::string_view section;
    bool section_open = false;  // a heading read, nothing under it yet
    // The same key may stand in two sections but not twice in one, where the later value would
    // overwrite the earlier when assigned.
    const auto given = [&](std::string_view in, std::string_view key) {
        return std::any_of(fields.begin(), fields.end(), [&](const Field& field) {
            return field.section == in && field.key == key;
        });
    };
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // The last line needs its newline too, so a text cut off in mid-line is refused.
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);

        // substr stops at the line's end, so a line shorter than the indent simply compares
        // unequal.
        const bool indented = line.substr(0, kIndent.size()) == kIndent;
        if (indented) {
            if (section.empty()) return std::nullopt;
            line.remove_prefix(kIndent.size());
        } else {
            // A heading must have at least one field under it; a top-level line straight after it
            // is refused, as is the end of the text below.
            if (section_open) return std::nullopt;
            section = {};
        }
        std::string_view key;
        std::string_view value;
        if (!SplitLine(line, key, value)) return std::nullopt;
        // An empty text is written as two quote characters, so a value with nothing in it can only
        // mean a heading.
        const bool heading = value.empty();
        if (heading) {
            // Blocks do not nest, and a heading may not reuse the key of an earlier top-level
            // field.
            if (indented || given({}, key)) return std::nullopt;
            if (std::find(headings.begin(), headings.end(), key) != headings.end()) {
                return std::nullopt;
            }
            headings.push_back(key);
            section = key;
            section_open = true;
            continue;
        }
        const std::string_view in = indented ? section : std::string_view();
        if (given(in, key)) return std::nullopt;
        // The same clash in the other order: a top-level field named like an earlier heading.
        if (!indented && std::find(headings.begin(), headings.end(), key) != headings.end()) {
            return std::nullopt;
        }
        // Every value must be one of the plain forms, even under keys no record reads, so that
        // whatever this reader accepts the full reader accepts too.
        if (!Text(value) && !Integer(value)) return std::nullopt;
        fields.push_back({in, key, value});
        section_open = false;
    }
    if (section_open) return std::nullopt;
    return fields;
}

std::optional<std::string> Text(std::string_view value) {
    // The size check keeps a lone quote character from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        const std::string_view inner = value.substr(1, value.size() - 2);
        // Only texts without escapes: anything else goes to the full reader.
        if (std::any_of(inner.begin(), inner.end(), [](char c) {
                const auto b = static_cast<unsigned char>(c);
                return c == '"' || c == '\\' || b < 0x20 || b >= 0x7f;
            })) {
            return std::nullopt;
        }
        return std::string(inner);
    }
    // A leading '-' is refused here, so "-5" is not a text; that is why Read tries Integer as
    // well.
    if (value.empty() || !IsKeyChar(value.front())) return std::nullopt;
    if (!std::all_of(value.begin(), value.end(), IsWordChar)) return std::nullopt;
    // Words YAML reads as something other than the text itself.
    for (std::string_view special : {"null", "Null", "NULL", "~"}) {
        if (value == special) return std::nullopt;
    }
    return std::string(value);
}

std::optional<bool> Boolean(std::string_view value) {
    if (value == "true") return true;
    if (value == "false") return false;
    return std::nullopt;
}

std::optional<int64_t> Integer(std::string_view value) {
    const bool negative = !value.empty() && value.front() == '-';
    const std::string_view digits = value.substr(negative ? 1 : 0);
    // Eighteen digits reach at most 999,999,999,999,999,999, which fits in int64_t, so the sum
    // below cannot overflow. Longer numbers are refused even where they would fit.
    if (digits.empty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), IsDigit)) {
        return std::nullopt;
    }
    // "0" passes but "007" does not, since YAML readers may take a leading zero as octal.
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    int64_t number = 0;
    for (const char c : digits) number = number * 10 + (c - '0');
    return negative ? -number : number;
}

bool Assign(std::string_view value, std::string& field) {
    auto text = Text(value);
    if (text) field = std::move(*text);
    return text.has_value();
}

bool Assign(std::string_view value, bool& field) {
    const auto boolean = Boolean(value);
    if (boolean) field = *boolean;
    return boolean.has_value();
}

bool Assign(std::string_view value, int64_t& field) {
    const auto number = Integer(value);
    if (number) field = *number;
    return number.has_value();
}

// Unwraps the text first, so a quoted and a plain timestamp are both accepted, then parses it; a
// failure at either step leaves the field as it was.
bool Assign(std::string_view value, Instant& field) {
    const auto text = Text(value);
    const auto instant = text ? ParseRfc3339(*text) : std::nullopt;
    if (instant) field = *instant;
    return instant.has_value();
}

// The parameter is a copy, but it holds a reference, so the result lands in the record's own
// string. What is stored is ParseUuid's canonical form, not the spelling read.
bool Assign(std::string_view value, UuidField<std::string> field) {
    const auto text = Text(value);
    const auto uuid = text ? ParseUuid(*text) : std::nullopt;
    if (uuid) field.text = *uuid;
    return uuid.has_value();
}

// With `blocks` holding only "a", the line "a: 1" fails because "a" must head a block, and a block
// under "b" fails because "b" is not listed, yet a top-level "b: 1" passes: unknown single keys
// are tolerated. An empty list of fields fits too.
bool Fits(const std::vector<Field>& fields, const std::vector<std::string_view>& blocks) {
    const auto is_block = [&](std::string_view key) {
        return std::find(blocks.begin(), blocks.end(), key) != blocks.end();
    };
    return std::all_of(fields.begin(), fields.end(), [&](const Field& field) {
        return field.section.empty() ? !is_block(field.key) : is_block(field.section);
    });
}

void AppendHeading(std::string& out, std::string_view key) {
    out.append(key).append(":\n");
}

void AppendBlockField(std::string& out, std::string_view key, std::string_view written) {
    out.append(kIndent);
    AppendField(out, key, written);
}

void AppendField(std::string& out, std::string_view key, std::string_view written) {
    out.append(key).append(": ").append(written).append("\n");
}

// A text that itself starts with a quote must not take the plain path: Text would accept "x" with
// its quotes and strip them, so the written value would read back without them. An empty text
// skips that path as well and comes out as two quotes.
std::string WrittenText(std::string_view text) {
    // A word the quick reader takes is one YAML reads as itself too, unless it ends with the
    // colon that would make it a key.
    if (!text.empty() && text.back() != ':' && text.front() != '"' && Text(text)) {
        return std::string(text);
    }
    std::string out = "\"";
    // The position advances inside the body, by a whole UTF-8 sequence or by a single byte.
    for (size_t pos = 0; pos < text.size();) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x80) {
            // Raw UTF-8, but for the characters YAML takes for line breaks or does not allow in
            // a file; a byte that is not UTF-8 cannot be written at all and becomes U+FFFD.
            const size_t length = util::Utf8SequenceLength(text, pos);
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                // Skipping just one byte lets decoding resume at the next one, so a valid
                // character after a stray byte is kept.
                ++pos;
                continue;
            }
            const char32_t code = util::Utf8CodePoint(text, pos, length);
            if (code == 0x85 || code == 0x2028 || code == 0x2029 || !yaml::IsPrintable(code)) {
                out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4) {
                    out += util::HexDigit(static_cast<unsigned>(code >> shift),
                                          util::LetterCase::Lower);
                }
            } else {
                out.append(text, pos, length);
            }
            pos += length;
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                // The remaining control characters take two hexadecimal digits: byte 0x07 becomes
                // \x07.
                if (c < 0x20 || c == 0x7f) {
                    out += "\\x";
                    out += util::HexDigit(c >> 4, util::LetterCase::Lower);
                    out += util::HexDigit(c, util::LetterCase::Lower);
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++pos;
    }
    out += '"';
    return out;
}

std::string_view WrittenBoolean(bool value) {
    return value ? "true" : "false";
}

}  // namespace config::plain
