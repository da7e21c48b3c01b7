// Percent-encoding of bytes in URLs.
#pragma once

#include <string>
#include <string_view>

namespace util {

// Letters, digits and "-._~": the characters RFC 3986 never needs to encode.
bool IsUnreserved(unsigned char byte);

// `text` with every byte for which `keep` is false written as "%XX" (upper-case digits).
std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char));

}  // namespace util
