#include "validate/body_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "util/hex.h"
#include "util/json_string.h"
#include "util/utf8.h"

namespace validate {
namespace {

// Deeper bodies are refused, as by the platform's own JSON reader.
constexpr int kMaxDepth = 10000;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The code unit of "\uXXXX" at `pos`, or -1.
int EscapedUnit(std::string_view text, size_t pos) {
    if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
    int unit = 0;
    for (size_t i = pos + 2; i < pos + 6; ++i) {
        const int digit = util::HexValue(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// Rewrites what the strict parser would refuse but the platform accepts: invalid UTF-8 bytes and
// lone surrogate escapes become U+FFFD, and an integer -0 keeps its sign by being written as a
// fraction. Anything else stays as it is, so syntax errors remain errors.
std::string Sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const size_t length = util::Utf8SequenceLength(text, i);
            if (length == 0) {
                out += kReplacement;
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        if (!in_string) {
            const bool negative_zero =
                c == '-' && i + 1 < text.size() && text[i + 1] == '0' &&
                (i + 2 == text.size() ||
                 std::string_view(".eE0123456789").find(text[i + 2]) == std::string_view::npos) &&
                (i == 0 || (text[i - 1] != 'e' && text[i - 1] != 'E'));
            if (negative_zero) {
                out += "-0.0";
                i += 2;
                continue;
            }
            if (c == '"') in_string = true;
            out += c;
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = false;
        } else if (c == '\\') {
            const int unit = EscapedUnit(text, i);
            if (unit >= 0xD800 && unit <= 0xDFFF) {
                const int low = EscapedUnit(text, i + 6);
                if (unit <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
                    out.append(text.substr(i, 12));
                    i += 12;
                } else {
                    out += "\\ufffd";
                    i += 6;
                }
                continue;
            }
            if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0x80) {
                out.append(text.substr(i, 2));
                i += 2;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

// Strings of a body the user gave keep the short forms of backspace and form feed.
constexpr util::ShortEscapes kBodyEscapes = util::ShortEscapes::AlsoBackspaceAndFormFeed;

bool Write(const nlohmann::json& value, int depth, std::string& out) {
    if (value.is_structured() && depth > kMaxDepth) return false;
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            out += "null";
            return true;
        case nlohmann::json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return true;
        case nlohmann::json::value_t::number_integer:
            out += FormatNumber(static_cast<double>(value.get<int64_t>()));
            return true;
        case nlohmann::json::value_t::number_unsigned:
            out += FormatNumber(static_cast<double>(value.get<uint64_t>()));
            return true;
        case nlohmann::json::value_t::number_float: {
            const double number = value.get<double>();
            if (!std::isfinite(number)) return false;  // beyond the range of a double
            out += FormatNumber(number);
            return true;
        }
        case nlohmann::json::value_t::string:
            util::AppendJsonString(out, value.get_ref<const std::string&>(), kBodyEscapes);
            return true;
        case nlohmann::json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value.get_ref<const nlohmann::json::array_t&>()) {
                if (!first) out += ',';
                first = false;
                if (!Write(element, depth + 1, out)) return false;
            }
            out += ']';
            return true;
        }
        case nlohmann::json::value_t::object: {
            // The object's map keeps its keys in byte order already.
            out += '{';
            bool first = true;
            for (const auto& [key, element] : value.get_ref<const nlohmann::json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                util::AppendJsonString(out, key, kBodyEscapes);
                out += ':';
                if (!Write(element, depth + 1, out)) return false;
            }
            out += '}';
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

std::string FormatNumber(double value) {
    if (value == 0) return std::signbit(value) ? "-0" : "0";

    // Shortest round-trip digits and the decimal exponent, taken from the scientific form.
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
    (void)ec;  // 64 bytes always hold a double
    const std::string_view text(buffer, static_cast<size_t>(end - buffer));
    const size_t e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e)) {
        if (c >= '0' && c <= '9') digits += c;
    }
    int exponent = 0;
    const std::string_view exponent_text = text.substr(e + 1 + (text[e + 1] == '+' ? 1 : 0));
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    const std::string sign = value < 0 ? "-" : "";
    const double magnitude = std::fabs(value);

    if (magnitude < 1e-6 || magnitude >= 1e21) {
        std::string out = sign;
        out += digits[0];
        if (digits.size() > 1) out.append(".").append(digits, 1);
        out += exponent < 0 ? "e-" : "e+";
        const int shown = exponent < 0 ? -exponent : exponent;
        // Positive exponents keep two digits, negative ones none extra: "1e+21", "1e-7".
        if (exponent >= 0 && shown < 10) out += '0';
        out += std::to_string(shown);
        return out;
    }

    const int point = exponent + 1;  // digits before the decimal point
    const auto count = static_cast<int>(digits.size());
    std::string out = sign;
    if (point <= 0) {
        out.append("0.").append(static_cast<size_t>(-point), '0').append(digits);
    } else if (point >= count) {
        out.append(digits).append(static_cast<size_t>(point - count), '0');
    } else {
        out.append(digits, 0, static_cast<size_t>(point))
            .append(".")
            .append(digits, static_cast<size_t>(point));
    }
    return out;
}

std::optional<std::string> ReencodeBody(std::string_view text) {
    const nlohmann::json parsed =
        nlohmann::json::parse(Sanitize(text), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return std::nullopt;
    if (!parsed.is_object() && !parsed.is_null()) return std::nullopt;
    std::string out;
    if (!Write(parsed, 1, out)) return std::nullopt;
    return out;
}

}  // namespace validate
