/*
 * Parses UUID spellings into 16 bytes and makes random UUIDs; both paths end in Canonical, so
 * UUIDs from either source can be compared as strings.
 */
#include "config/uuid.h"

#include <sys/random.h>

#include <cctype>
#include <cstdint>
#include <stdexcept>

#include "util/hex.h"

namespace config {
namespace {

// Dashes go in before bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 digits, 36
// characters in all.
std::string Canonical(const uint8_t (&bytes)[16]) {
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += util::HexDigit(bytes[i] >> 4, util::LetterCase::Lower);
        out += util::HexDigit(bytes[i], util::LetterCase::Lower);
    }
    return out;
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    // The cast matters: tolower is undefined for negative values other than EOF, which a signed
    // char can hold.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::optional<std::string> ParseUuid(std::string_view text) {
    if (text.size() == 36 + 9 && LowerAscii(text.substr(0, 9)) == "urn:uuid:") {
        text.remove_prefix(9);
    } else if (text.size() == 38) {  // one wrapping character on each side, usually braces
        // The wrapping characters are dropped unchecked; what remains is 36 long and so must have
        // dashes.
        text = text.substr(1, 36);
    }
    const bool dashed = text.size() == 36;
    if (!dashed && text.size() != 32) return std::nullopt;
    if (dashed && (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')) {
        return std::nullopt;
    }
    uint8_t bytes[16];
    size_t pos = 0;
    for (int i = 0; i < 16; ++i) {
        // The dashes were verified above, so they are stepped over here; after four bytes the
        // position is 8, the first dash.
        if (dashed && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) ++pos;
        const int high = util::HexValue(text[pos]);
        const int low = util::HexValue(text[pos + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
        pos += 2;
    }
    return Canonical(bytes);
}

std::string NewUuid() {
    uint8_t bytes[16];
    size_t done = 0;
    while (done < sizeof bytes) {
        const ssize_t got = getrandom(bytes + done, sizeof bytes - done, 0);
        if (got <= 0) throw std::runtime_error("random source failed");
        done += static_cast<size_t>(got);
    }
    // Sets the version in the high four bits and, next, the variant in the high two: 0xB7 becomes
    // 0x47, and 0xFF becomes 0xBF.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Canonical(bytes);
}

}  // namespace config
