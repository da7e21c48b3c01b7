/*
 * Escapes text for JSON in one forward pass: runs of plain bytes are copied whole, other ASCII
 * bytes go through a switch, and bytes from 0x80 up are measured as UTF-8 sequences. Output is
 * appended to the caller's string. Each turn of the loop moves on by at least one byte, so it also
 * ends on malformed input.
 */
#include "util/json_string.h"

#include "util/hex.h"
#include "util/utf8.h"

namespace util {
namespace {

void AppendUnicodeEscape(std::string& out, unsigned char byte) {
    out += "\\u00";
    out += HexDigit(byte >> 4, LetterCase::Lower);
    // HexDigit masks to the low four bits, so the high half needs no clearing here.
    out += HexDigit(byte, LetterCase::Lower);
}

void AppendAscii(std::string& out, unsigned char c, ShortEscapes short_escapes) {
    const bool all = short_escapes == ShortEscapes::AlsoBackspaceAndFormFeed;
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\b':
        case '\f':
            if (all) {
                out += c == '\b' ? "\\b" : "\\f";
            } else {
                AppendUnicodeEscape(out, c);
            }
            return;
        case '<':
        case '>':
        case '&':
            AppendUnicodeEscape(out, c);
            return;
        default:
            if (c < 0x20) {
                AppendUnicodeEscape(out, c);
            } else {
                out += static_cast<char>(c);
            }
    }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text, ShortEscapes short_escapes) {
    out += '"';
    AppendJsonEscaped(out, text, short_escapes);
    out += '"';
}

void AppendJsonEscaped(std::string& out, std::string_view text, ShortEscapes short_escapes) {
    for (std::size_t pos = 0; pos < text.size();) {
        // Most text needs no escape: copy each such run at once instead of byte by byte.
        std::size_t plain = pos;
        while (plain < text.size() && IsJsonPlain(static_cast<unsigned char>(text[plain]))) ++plain;
        if (plain > pos) {
            out.append(text, pos, plain - pos);
            pos = plain;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            AppendAscii(out, c, short_escapes);
            ++pos;
            continue;
        }
        const std::size_t length = Utf8SequenceLength(text, pos);
        if (length == 0) {
            // Only one byte is skipped, so a broken sequence gives one replacement per bad byte: a
            // text ending in E2 82 ends in two of them.
            out += "\\ufffd";
            ++pos;
            continue;
        }
        const std::string_view sequence = text.substr(pos, length);
        if (sequence == "\xE2\x80\xA8") {
            out += "\\u2028";
        } else if (sequence == "\xE2\x80\xA9") {
            out += "\\u2029";
        } else {
            out += sequence;
        }
        pos += length;
    }
}

}  // namespace util
