// Reply bodies decoded in one pass straight from the bytes, keeping only the members a reply
// record reads. A hostile or broken platform can send up to the reply cap of anything: nothing
// here holds more than the kept members, nests deeper than a request body may, or keeps a list
// far longer than any page the platform serves.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// A record reply: the members of its shape that were found.
struct RecordReply {
    nlohmann::json object = nlohmann::json::object();
    // Whether the body was one JSON object, read to its end. Members missing or of another type
    // still leave it decoded; a record that was not is no answer at all, and a form that must not
    // guess refuses it.
    bool decoded = false;
};

// The members of `shape` found in `body`; an empty object, not `decoded`, when the body is not a
// JSON object or cannot be decoded. Bytes that are not UTF-8 in strings read as U+FFFD.
RecordReply DecodeRecord(std::string_view body, const Shape& shape);

// DecodeRecord's object alone, for a reader whose own checks refuse a record without its members.
nlohmann::json DecodeReply(std::string_view body, const Shape& shape);

// An ID a creating request returns, and whether its record decoded.
struct CreatedId {
    std::string id;
    bool decoded = false;
};

// A list reply ("totalCount" and a page of "results") decoded into flat rows: for each item,
// one cell per member of the item shape, every text in one buffer. It reads exactly as the
// object DecodeReply makes of the same body reads through TextView, IntegerField and
// BooleanField, at a fraction of its size: a list of small records costs about half the reply
// instead of twice it.
struct ListReply {
    struct Cell {
        enum class Kind : std::uint8_t { Absent, Other, Boolean, Integer, Text };
        Kind kind = Kind::Absent;
        bool exact = false;           // given under the member's own key, not another case of it
        bool boolean = false;         // of a Boolean
        std::uint32_t text_size = 0;  // a Text's length in `text`
        std::int64_t value = 0;       // an Integer; for a Text, where it starts in `text`
    };

    const Shape* shape = nullptr;  // the list's
    const Shape* items = nullptr;  // each item's
    // Whether the body was one JSON object, read to its end. An empty list that was not is no
    // answer at all: a form that must not guess refuses it.
    bool decoded = false;
    std::vector<Cell> top;    // a cell per member of `shape` (its list's stays absent)
    std::vector<Cell> cells;  // row by row, a cell per member of `items`
    std::string text;

    std::size_t size() const;
    // "totalCount", read as IntegerField reads it.
    std::int64_t Total() const;
    // A member of an item (its key as the item shape names it), read as TextView, IntegerField
    // and BooleanField read it.
    std::string_view Text(std::size_t row, std::string_view key) const;
    std::int64_t Integer(std::size_t row, std::string_view key) const;
    bool Boolean(std::size_t row, std::string_view key) const;

  private:
    // The cell of member `key` in `row`, or null when the item shape has no such member.
    const Cell* At(std::size_t row, std::string_view key) const;
};

// `shape` has scalar members and one list member whose items have scalar members; an empty
// list (Total 0), not `decoded`, when the body is not a JSON object or cannot be decoded.
ListReply DecodeList(std::string_view body, const Shape& shape);

// The "message" of an error reply whose first value is an object holding only texts (or
// nulls); empty when the object has no "message"; nothing when the reply is not such an object.
std::optional<std::string> ErrorMessage(std::string_view body);

}  // namespace platform
