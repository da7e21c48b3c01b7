#include "http/json_body.h"

#include <algorithm>

#include "http/replies.h"

namespace local::json_body {
namespace {

// Found in one pass, outside strings: the nesting, and the values, which are the outermost one
// and the elements of each container: one per comma, and one more when it is not empty.
struct Shape {
    int depth = 0;
    std::size_t values = 1;
};

// Scans until a bound is passed; what it found so far otherwise.
Shape ShapeOf(std::string_view text, Bounds bounds) {
    Shape shape;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    bool opened = false;  // a container has just begun: is it empty?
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
        if (opened && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            opened = false;
            if (c != ']' && c != '}') ++shape.values;
        }
        if (c == '"') {
            inString = true;
        } else if (c == ',') {
            ++shape.values;
        } else if (c == '[' || c == '{') {
            shape.depth = std::max(shape.depth, ++depth);
            opened = true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
        if (shape.values > bounds.maxValues || depth > bounds.maxDepth) return shape;
    }
    return shape;
}

http::Response WrongType(const char* key, const char* type) {
    return replies::Error(400, "INVALID_BODY", std::string("\"") + key + "\" must be " + type);
}

}  // namespace

std::string_view OutOfBounds(std::string_view text, Bounds bounds) {
    auto shape = ShapeOf(text, bounds);
    if (shape.depth > bounds.maxDepth) return "the body is nested too deeply";
    if (shape.values > bounds.maxValues) return "the body holds too many values";
    return {};
}

std::optional<nlohmann::json> Parse(std::string_view text, Bounds bounds) {
    // The parser takes a NUL byte for the end of the text and would accept whatever follows;
    // JSON has no place for a raw one anyway.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (!OutOfBounds(text, bounds).empty()) return std::nullopt;
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<http::Response> ParseObject(const std::string& body, nlohmann::json& out) {
    auto value = Parse(body);
    if (!value) {
        auto bound = OutOfBounds(body);
        return replies::Error(400, "INVALID_BODY",
                              bound.empty() ? "the body is not valid JSON" : bound);
    }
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
