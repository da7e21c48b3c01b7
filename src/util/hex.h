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

// The upper-case digit of a value from 0 to 15.
constexpr char HexDigit(unsigned value) {
    return "0123456789ABCDEF"[value & 0xf];
}

}  // namespace util
