/*
 * Escapes text character by character for the shells, zsh specs and roff, in a single pass so that
 * added escapes are not escaped again.
 */
#include "docgen/quote.h"

namespace docgen {

std::string ShellQuote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            // A backslash means nothing inside single quotes, so the quoting closes, adds an
            // escaped quote and reopens: `it's` becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string FishQuote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

std::string ZshSpecEscape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '[' || c == ']' || c == ':') out += '\\';
        out += c;
    }
    return out;
}

std::string RoffEscape(std::string_view text) {
    std::string out;
    // Starts true because the text may be put at the start of a line; where it is not, the extra
    // \& prints nothing.
    bool line_start = true;
    for (const char c : text) {
        // A line starting with a dot or an apostrophe would be read as a request.
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
        line_start = c == '\n';
    }
    return out;
}

std::string Identifier(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        out += plain ? c : '_';
    }
    return out;
}

}  // namespace docgen
