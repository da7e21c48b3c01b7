/*
 * Percent-encodes a text byte by byte, with the caller's predicate choosing which bytes stay.
 */
#include "util/percent.h"

#include "util/hex.h"

namespace util {

bool IsUnreserved(unsigned char byte) {
    // Explicit ranges keep the answer independent of the locale, unlike isalnum.
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')) return true;
    if (byte >= '0' && byte <= '9') return true;
    return byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char)) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (keep(byte)) {
            out += c;
        } else {
            // Byte 0xE9 becomes "%E9"; a multi-byte character gets one such group for each encoded
            // byte.
            out += '%';
            out += HexDigit(byte >> 4);
            out += HexDigit(byte);
        }
    }
    return out;
}

}  // namespace util
