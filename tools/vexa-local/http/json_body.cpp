/*
 * Turns request bodies into JSON and reads typed, optional members out of them. ParseObject goes
 * through Parse and yields an object, from which the Read functions then take one member each.
 * Mind the return values: nullopt from Parse means failure, but from the others it means success,
 * and a value is the 400 reply to send.
 */
#include "http/json_body.h"

#include "http/replies.h"

namespace local::json_body {
namespace {

// Counts open brackets outside strings, before any value is built. With maxDepth 2, [[1]] passes
// and [[[ stops at the third. Mismatched brackets are left for the parser to reject.
bool DepthWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') inString = true;
        if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        }
        if (c == ']' || c == '}') --depth;
    }
    return true;
}

http::Response WrongType(const char* key, const char* type) {
    return replies::Error(400, "INVALID_BODY", std::string("\"") + key + "\" must be " + type);
}

}  // namespace

std::optional<nlohmann::json> Parse(std::string_view text, int maxDepth) {
    // The parser takes a NUL byte for the end of the text and would accept whatever follows;
    // JSON has no place for a raw one anyway.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (!DepthWithin(text, maxDepth)) return std::nullopt;
    // The last argument turns exceptions off; bad text comes back as a discarded value instead.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<http::Response> ParseObject(const std::string& body, nlohmann::json& out) {
    auto value = Parse(body);
    if (!value) return replies::Error(400, "INVALID_BODY", "the body is not valid JSON");
    if (!value->is_object()) return replies::Error(400, "INVALID_BODY", "expected a JSON object");
    out = std::move(*value);
    return std::nullopt;
}

std::optional<http::Response> ReadString(const nlohmann::json& object, const char* key,
                                         std::optional<std::string>& out) {
    // Cleared first, so an absent key leaves it empty without an error and the caller decides
    // whether the member is required. An explicit null is present and gets the wrong-type reply.
    out.reset();
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (!it->is_string()) return WrongType(key, "a string");
    out = it->get<std::string>();
    return std::nullopt;
}

std::optional<http::Response> ReadInteger(const nlohmann::json& object, const char* key,
                                          std::optional<std::int64_t>& out) {
    out.reset();
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_integer()) {
        // Above INT64_MAX the conversion would turn negative, so 9223372036854775808 is refused. A
        // number like 1.0 is a float to the parser and fails the integer test above.
        if (it->is_number_unsigned() &&
            it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return WrongType(key, "an integer in range");
        }
        out = it->get<std::int64_t>();
        return std::nullopt;
    }
    return WrongType(key, "an integer");
}

std::optional<http::Response> ReadBool(const nlohmann::json& object, const char* key,
                                       std::optional<bool>& out) {
    out.reset();
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (!it->is_boolean()) return WrongType(key, "true or false");
    out = it->get<bool>();
    return std::nullopt;
}

}  // namespace local::json_body
