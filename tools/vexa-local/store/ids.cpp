/*
 * Makes and checks identifiers, and converts times and bytes to text. New ids, UUIDs and tokens
 * all take their bytes from the kernel's random source and print them as lower-case hex, the same
 * alphabet the checks accept. What Base64 writes, FromBase64 reads back, while damaged text gives
 * nullopt.
 */
#include "store/ids.h"

#include <nettle/base64.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <stdexcept>

namespace local::ids {
namespace {

// getrandom may return fewer bytes than asked, so the loop continues where it stopped.
void RandomBytes(unsigned char* out, size_t size) {
    while (size > 0) {
        ssize_t got = getrandom(out, size, 0);
        if (got < 0) throw std::runtime_error("the system's random source failed");
        out += got;
        size -= static_cast<size_t>(got);
    }
}

std::string Hex(const unsigned char* bytes, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// std::isxdigit would also accept upper case, which the canonical forms exclude.
bool IsLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string NewObjectId() {
    unsigned char bytes[12];
    RandomBytes(bytes, sizeof bytes);
    return Hex(bytes, sizeof bytes);
}

bool IsObjectId(std::string_view text) {
    return text.size() == 24 && std::all_of(text.begin(), text.end(), IsLowerHex);
}

std::string NewUuid() {
    unsigned char bytes[16];
    RandomBytes(bytes, sizeof bytes);
    // The high half of byte 6 becomes the version, 4: 0xe7 turns into 0x47. Below, the top two
    // bits of byte 8 become 10, the variant: 0xe7 turns into 0xa7.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    auto hex = Hex(bytes, sizeof bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

bool IsLowerUuidV4(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !IsLowerHex(text[i])) return false;
    }
    // The version digit is hex digit 12, which two dashes move to position 14. The variant digit
    // is hex digit 16, moved by three dashes to 19, where the leading bits 10 leave only 8, 9, a
    // or b.
    return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

// Accepts 36 characters with dashes, 32 bare digits, a "urn:uuid:" prefix (45) or one enclosing
// character at each end (38), in either case. The result is lower case with dashes, so that
// spellings of one UUID compare equal. The version is not checked.
std::optional<std::string> CanonicalUuid(std::string_view text) {
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    if (text.size() == 45 && lower(text.substr(0, 9)) == "urn:uuid:") {
        text.remove_prefix(9);
    } else if (text.size() == 38) {
        text = text.substr(1, 36);
    }
    std::string digits;
    if (text.size() == 36) {
        for (size_t i = 0; i < 36; ++i) {
            bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash != (text[i] == '-')) return std::nullopt;
            if (!dash) digits += text[i];
        }
    } else if (text.size() == 32) {
        digits = std::string(text);
    } else {
        return std::nullopt;
    }
    digits = lower(digits);
    if (!std::all_of(digits.begin(), digits.end(), IsLowerHex)) return std::nullopt;
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
           digits.substr(16, 4) + "-" + digits.substr(20);
}

std::string NewAccessToken() {
    unsigned char bytes[32];
    RandomBytes(bytes, sizeof bytes);
    return Hex(bytes, sizeof bytes);
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// For example, 1500 gives "1970-01-01T00:00:01.500Z": whole seconds go through the UTC calendar
// and the remainder becomes three padded digits.
std::string FormatTime(std::int64_t epochMs) {
    std::time_t seconds = static_cast<std::time_t>(epochMs / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(epochMs % 1000));
    return std::string(text) + fraction;
}

// The raw encoder writes no terminating zero, so the string is sized exactly: every three bytes,
// or a shorter rest, take four characters.
std::string Base64(std::string_view bytes) {
    std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
    base64_encode_raw(out.data(), bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    return out;
}

std::optional<std::string> FromBase64(std::string_view text) {
    // The decoder would skip blanks and line ends; the data file never holds any, so text that
    // does is damaged.
    bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
    });
    if (!plain || text.size() % 4 != 0) return std::nullopt;
    base64_decode_ctx context;
    base64_decode_init(&context);
    // This size is an upper bound: "YWI=" reserves 3 bytes but decodes to 2, so the string is cut
    // to the decoded length at the end.
    std::string out(BASE64_DECODE_LENGTH(text.size()), '\0');
    size_t length = out.size();
    if (!base64_decode_update(&context, &length, reinterpret_cast<uint8_t*>(out.data()),
                              text.size(), text.data()) ||
        !base64_decode_final(&context)) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

}  // namespace local::ids
