#pragma once
// Identifiers and time stamps in the forms the platform uses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace local::ids {

// 24 lower-case hexadecimal digits, like the platform's object IDs.
std::string NewObjectId();
bool IsObjectId(std::string_view text);

// A random version-4 UUID in lower case, 8-4-4-4-12.
std::string NewUuid();
bool IsLowerUuidV4(std::string_view text);

// Reads any textual UUID form the client accepts for an API key (plain, braces, "urn:uuid:",
// 32 bare digits; either case) and returns it as lower case 8-4-4-4-12.
std::optional<std::string> CanonicalUuid(std::string_view text);

// An access token: 64 lower-case hexadecimal digits from the system's random source.
std::string NewAccessToken();

std::int64_t NowMs();
// "2024-05-03T14:22:10.123Z"
std::string FormatTime(std::int64_t epochMs);

std::string Base64(std::string_view bytes);
std::optional<std::string> FromBase64(std::string_view text);

}  // namespace local::ids
