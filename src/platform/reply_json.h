// Reply bodies decoded in one pass straight from the bytes, keeping only the members a reply
// record reads. A hostile or broken platform can send up to the reply cap of anything: nothing
// here holds more than the kept members, nests deeper than a request body may, or keeps a list
// far longer than any page the platform serves.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <span>
#include <string_view>

namespace platform {

struct Shape;

// A member a record reads. Without a shape its value is kept only when it is a scalar.
struct Member {
    std::string_view key;  // matched exactly, or else ignoring ASCII case
    const Shape* shape = nullptr;
};

// An object with these members; with `list` set, an array of at most kMaxListItems such objects.
struct Shape {
    std::span<const Member> members;
    bool list = false;
};

// Nesting beyond this is refused, as it is in request bodies.
inline constexpr std::size_t kMaxReplyDepth = 10000;
// Far more than the largest page (100) the platform serves.
inline constexpr std::size_t kMaxListItems = 10000;

// The members of `shape` found in `body`, or an empty object when the body is not a JSON object
// or cannot be decoded. Bytes that are not UTF-8 in strings read as U+FFFD.
nlohmann::json DecodeReply(std::string_view body, const Shape& shape);

// The "message" of an error reply whose first value is an object holding only texts (or
// nulls); empty when the object has no "message"; nothing when the reply is not such an object.
std::optional<std::string> ErrorMessage(std::string_view body);

}  // namespace platform
