// The sealed file encoding: a 12-byte random nonce, then AES-256-GCM ciphertext and its 16-byte
// tag, under the SHA-256 digest of a passphrase. Nothing is printed; callers decide.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace config {

inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;

// The SHA-256 digest of the passphrase's bytes, used as the raw AES-256 key.
std::array<uint8_t, 32> createHash(std::string_view passphrase);

// Seals `plaintext`; empty when the random source fails.
std::optional<std::string> EncryptData(std::string_view plaintext, std::string_view passphrase);

// Opens a sealed text; empty when the passphrase is wrong, any byte changed, or the input is
// shorter than nonce plus tag.
std::optional<std::string> DecryptData(std::string_view sealed, std::string_view passphrase);

}  // namespace config
