/*
 * Writes request bodies by appending each member to one string, so nothing is sorted or merged: a
 * key given twice appears twice.
 */
#include "platform/json_body.h"

#include "util/json_string.h"

namespace platform {

using util::AppendJsonString;

std::string JsonBody(std::span<const JsonMember> members) {
    std::string out = "{";
    for (const auto& [key, value] : members) {
        // The opening brace is the first character, so a size above 1 means a member precedes this
        // one: name "x" and timeout 5 give {"name":"x","timeout":5}.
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
            // The last alternative left; a type added to JsonValue without its own branch would
            // make std::get throw here.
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
