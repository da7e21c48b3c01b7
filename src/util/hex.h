// Hexadecimal digits, as read in identifiers, escapes and percent-encodings.
#pragma once

namespace util {

// The value of the hexadecimal digit `c` (either case), or -1 when it is not one.
constexpr int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class LetterCase { Upper, Lower };

// The digit of the low four bits of `value`: percent-encodings use upper case, JSON escapes and
// UUIDs lower case.
constexpr char HexDigit(unsigned value, LetterCase letters = LetterCase::Upper) {
    return (letters == LetterCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 0xf];
}

}  // namespace util
