// UTF-8 well-formedness, as the platform's own readers judge it.
#pragma once

#include <cstddef>
#include <string_view>

namespace util {

// The length of the well-formed UTF-8 sequence starting at `pos` (1 for an ASCII byte), or 0
// when the bytes there are not one: overlong forms, surrogates, code points above U+10FFFF and
// sequences cut short are refused. `pos` must be inside `text`.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos);

// The code point of the well-formed sequence of `length` bytes (from Utf8SequenceLength) at `pos`.
char32_t Utf8CodePoint(std::string_view text, std::size_t pos, std::size_t length);

// Writes the UTF-8 form of code point `code` into `out`, which has room for four bytes; returns
// its length.
std::size_t EncodeUtf8(char32_t code, char* out);

// True when the whole of `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

}  // namespace util
