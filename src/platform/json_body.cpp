#include "platform/json_body.h"

#include <fmt/format.h>

namespace platform {
namespace {

// Length of the valid UTF-8 sequence at `pos`, or 0 when it is not one.
size_t ValidSequence(std::string_view s, size_t pos) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    const unsigned char lead = at(0);
    size_t need;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
    } else {
        return 0;
    }
    if (pos + need > s.size()) return 0;
    for (size_t i = 1; i < need; ++i) {
        if ((at(i) & 0xC0) != 0x80) return 0;
    }
    if (lead == 0xE0 && at(1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && at(1) > 0x9F) return 0;  // surrogate
    if (lead == 0xF0 && at(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && at(1) > 0x8F) return 0;  // above U+10FFFF
    return need;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (size_t pos = 0; pos < s.size();) {
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '<':
                case '>':
                case '&':
                    out += fmt::format("\\u{:04x}", c);
                    break;
                default:
                    if (c < 0x20) {
                        out += fmt::format("\\u{:04x}", c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++pos;
            continue;
        }
        const size_t length = ValidSequence(s, pos);
        if (length == 0) {
            out += "\\ufffd";
            ++pos;
            continue;
        }
        const std::string_view sequence = s.substr(pos, length);
        if (sequence == "\xE2\x80\xA8") {
            out += "\\u2028";
        } else if (sequence == "\xE2\x80\xA9") {
            out += "\\u2029";
        } else {
            out += sequence;
        }
        pos += length;
    }
    out += '"';
}

std::string JsonBody(std::initializer_list<std::pair<std::string_view, JsonValue>> members) {
    std::string out = "{";
    for (const auto& [key, value] : members) {
        if (out.size() > 1) out += ',';
        AppendJsonString(out, key);
        out += ':';
        if (const auto* text = std::get_if<std::string>(&value)) {
            AppendJsonString(out, *text);
        } else if (const auto* number = std::get_if<int64_t>(&value)) {
            out += std::to_string(*number);
        } else if (const auto* flag = std::get_if<bool>(&value)) {
            out += *flag ? "true" : "false";
        } else {
            const auto& list = std::get<std::vector<std::string>>(value);
            out += '[';
            for (size_t i = 0; i < list.size(); ++i) {
                if (i) out += ',';
                AppendJsonString(out, list[i]);
            }
            out += ']';
        }
    }
    return out + "}";
}

}  // namespace platform
