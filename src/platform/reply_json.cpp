#include "platform/reply_json.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/char_iterator.h"
#include "util/utf8.h"

namespace platform {

// A long list holds one cell per member of every item: a larger cell grows its memory with it.
static_assert(sizeof(ListReply::Cell) == 16);

namespace {

// Each replacement adds two bytes to what the decoder holds; a reply made mostly of bad bytes
// would triple in size. Past this many it reads as cut short, and so as undecodable.
constexpr std::size_t kMaxReplacements = 1024 * 1024;
// No text of a reply comes near this; the decoder holds a string several times over while it
// reads it, so a longer one also reads as cut short.
constexpr std::size_t kMaxString = 1024 * 1024;

// The bytes of a reply with every byte that does not belong to a well-formed UTF-8 sequence read
// as U+FFFD, the way lenient decoders read them, so one bad byte in one name does not cost the
// whole reply. Bytes outside strings that are not ASCII are a syntax error either way.
class LenientUtf8 : public util::CharIterator<std::forward_iterator_tag, char> {
  public:
    LenientUtf8() = default;
    LenientUtf8(std::string_view text, std::size_t pos) : text_(text), pos_(pos) { Measure(); }

    char operator*() const {
        static constexpr char kReplacement[] = "\xEF\xBF\xBD";
        return length_ != 0 ? text_[pos_ + sub_] : kReplacement[sub_];
    }
    LenientUtf8& operator++() {
        if (++sub_ == (length_ != 0 ? length_ : 3)) {
            pos_ += length_ != 0 ? length_ : 1;
            sub_ = 0;
            Measure();
        }
        return *this;
    }
    LenientUtf8 operator++(int) {
        LenientUtf8 before = *this;
        ++*this;
        return before;
    }
    bool operator==(const LenientUtf8& other) const {
        return pos_ == other.pos_ && sub_ == other.sub_;
    }

  private:
    void Measure() {
        if (pos_ >= text_.size()) {
            length_ = 1;
            return;
        }
        const auto byte = static_cast<unsigned char>(text_[pos_]);
        length_ = byte < 0x80 ? 1 : util::Utf8SequenceLength(text_, pos_);
        if (length_ == 0 && ++replaced_ > kMaxReplacements) return CutShort();
        if (!in_string_) {
            in_string_ = byte == '"';
            string_bytes_ = 0;
        } else if (escaped_) {
            escaped_ = false;
        } else if (byte == '\\') {
            escaped_ = true;
        } else if (byte == '"') {
            in_string_ = false;
        }
        if (in_string_ && (string_bytes_ += length_ != 0 ? length_ : 3) > kMaxString) CutShort();
    }

    void CutShort() {
        pos_ = text_.size();
        length_ = 1;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t sub_ = 0;
    std::size_t length_ = 1;  // 0: the byte at pos_ is not UTF-8
    std::size_t replaced_ = 0;
    bool in_string_ = false;
    bool escaped_ = false;
    std::size_t string_bytes_ = 0;
};

template <typename Reader>
bool Parse(std::string_view body, Reader& reader, bool strict) {
    return nlohmann::json::sax_parse(LenientUtf8(body, 0), LenientUtf8(body, body.size()), &reader,
                                     nlohmann::json::input_format_t::json, strict);
}

bool SameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The first of `members` whose key is `name`, ignoring case; null when none is.
const Member* MemberNamed(std::span<const Member> members, std::string_view name) {
    for (const Member& member : members) {
        if (SameKey(name, member.key)) return &member;
    }
    return nullptr;
}

// A SAX reader that builds only the parts of the reply named by a shape and walks past the rest
// without keeping it.
class RecordReader {
  public:
    using json = nlohmann::json;

    explicit RecordReader(const Shape& shape) : shape_(shape) {}

    RecordReply Take() {
        if (!root_.is_object()) return {};
        return {std::move(root_), true};
    }

    bool null() { return Scalar(nullptr); }
    bool boolean(bool value) { return Scalar(value); }
    bool number_integer(json::number_integer_t value) { return Scalar(value); }
    bool number_unsigned(json::number_unsigned_t value) { return Scalar(value); }
    bool number_float(json::number_float_t value, const std::string&) { return Scalar(value); }
    bool string(std::string& value) { return Scalar(std::move(value)); }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return Open(Kind::Object); }
    bool start_array(std::size_t) { return Open(Kind::Array); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    bool key(std::string& name) {
        if (skip_from_ != 0) return true;
        member_ = MemberNamed(frames_.back().shape->members, name);
        if (member_ != nullptr) key_ = std::move(name);
        return true;
    }

  private:
    enum class Kind { Scalar, Object, Array };

    struct Frame {
        json* value;
        const Shape* shape;
        bool list;
        std::size_t items = 0;
    };

    // Where a value of this kind goes, or null when it is not kept. Fails on a list too long.
    bool Place(Kind kind, json&& value, Frame* opened) {
        json* slot = nullptr;
        const Shape* shape = nullptr;
        bool list = false;
        if (frames_.empty()) {
            if (kind != Kind::Object) return true;
            root_ = std::move(value);
            slot = &root_;
            shape = &shape_;
        } else if (Frame& parent = frames_.back(); parent.list) {
            if (kind != Kind::Object) return true;
            if (++parent.items > kMaxListItems) return false;
            parent.value->push_back(std::move(value));
            slot = &parent.value->back();
            shape = parent.shape;
        } else {
            const Member* member = std::exchange(member_, nullptr);
            if (member == nullptr) return true;
            const Kind wanted = member->shape == nullptr ? Kind::Scalar
                                : member->shape->list    ? Kind::Array
                                                         : Kind::Object;
            if (kind != wanted) return true;
            slot = &((*parent.value)[key_] = std::move(value));
            shape = member->shape;
            list = kind == Kind::Array;
        }
        if (opened != nullptr) *opened = Frame{slot, shape, list};
        return true;
    }

    template <typename T>
    bool Scalar(T&& value) {
        if (skip_from_ != 0) return true;
        return Place(Kind::Scalar, json(std::forward<T>(value)), nullptr);
    }

    bool Open(Kind kind) {
        if (++depth_ > kMaxReplyDepth) return false;
        if (skip_from_ != 0) return true;
        Frame frame{nullptr, nullptr, false};
        if (!Place(kind, kind == Kind::Object ? json::object() : json::array(), &frame)) {
            return false;
        }
        if (frame.value == nullptr) {
            skip_from_ = depth_;
        } else {
            frames_.push_back(frame);
        }
        return true;
    }

    bool Close() {
        if (skip_from_ != 0) {
            if (depth_ == skip_from_) skip_from_ = 0;
        } else {
            frames_.pop_back();
        }
        --depth_;
        member_ = nullptr;
        return true;
    }

    const Shape& shape_;
    json root_;
    std::vector<Frame> frames_;  // the kept containers now open, outermost first
    std::size_t depth_ = 0;      // every container now open, kept or not
    std::size_t skip_from_ = 0;  // the depth of the container being walked past, 0 if none
    const Member* member_ = nullptr;
    std::string key_;
};

ListReply EmptyList(const Shape& shape) {
    ListReply list;
    list.shape = &shape;
    for (const Member& member : shape.members) {
        if (member.shape != nullptr && member.shape->list) list.items = member.shape;
    }
    list.top.resize(shape.members.size());
    return list;
}

// A SAX reader for list replies that keeps each item's members in flat cells. A key matches a
// member ignoring case; of the values given for one member, the one DecodeReply's object would
// give through Field wins: the last under the member's own key, else the last under the
// spelling that sorts first. Values of the wrong kind are walked past, as there.
class ListReader {
  public:
    using json = nlohmann::json;
    using Cell = ListReply::Cell;

    explicit ListReader(const Shape& shape) : shape_(shape), reply_(EmptyList(shape)) {}

    ListReply Take() {
        if (!root_object_) return EmptyList(shape_);
        reply_.decoded = true;
        return std::move(reply_);
    }

    bool null() { return Scalar(Cell::Kind::Other, false, 0, {}); }
    bool boolean(bool value) { return Scalar(Cell::Kind::Boolean, value, 0, {}); }
    bool number_integer(json::number_integer_t value) {
        return Scalar(Cell::Kind::Integer, false, value, {});
    }
    bool number_unsigned(json::number_unsigned_t value) {
        if (value > static_cast<json::number_unsigned_t>(INT64_MAX)) {
            return Scalar(Cell::Kind::Other, false, 0, {});
        }
        return Scalar(Cell::Kind::Integer, false, static_cast<std::int64_t>(value), {});
    }
    bool number_float(json::number_float_t, const std::string&) {
        return Scalar(Cell::Kind::Other, false, 0, {});
    }
    bool string(std::string& value) { return Scalar(Cell::Kind::Text, false, 0, value); }
    bool binary(json::binary_t&) { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    bool start_object(std::size_t) {
        if (++depth_ > kMaxReplyDepth) return false;
        pending_ = nullptr;
        if (skip_from_ != 0) return true;
        if (depth_ == 1) {
            root_object_ = true;
        } else if (depth_ == 3 && in_list_) {
            if (++items_ > kMaxListItems) return false;
            reply_.cells.resize(reply_.cells.size() + reply_.items->members.size());
            in_item_ = true;
        } else {
            skip_from_ = depth_;
        }
        return true;
    }

    bool start_array(std::size_t) {
        if (++depth_ > kMaxReplyDepth) return false;
        const Member* member = std::exchange(pending_, nullptr);
        if (skip_from_ != 0) return true;
        const bool wanted =
            depth_ == 2 && member != nullptr && member->shape != nullptr && member->shape->list;
        if (wanted && Wins(list_present_, list_exact_, list_spelling_, member->key)) {
            // A later list under a key at least as good as the one kept replaces it.
            list_present_ = true;
            list_exact_ = spelling_ == member->key;
            list_spelling_ = spelling_;
            reply_.cells.clear();
            folded_cells_.clear();
            items_ = 0;
            in_list_ = true;
        } else {
            skip_from_ = depth_;
        }
        return true;
    }

    bool end_object() { return Close(); }
    bool end_array() { return Close(); }

    bool key(std::string& name) {
        pending_ = nullptr;
        if (skip_from_ != 0) return true;
        std::span<const Member> members;
        if (depth_ == 1) {
            members = shape_.members;
        } else if (depth_ == 3 && in_item_) {
            members = reply_.items->members;
        } else {
            return true;
        }
        pending_ = MemberNamed(members, name);
        if (pending_ != nullptr) spelling_ = std::move(name);
        return true;
    }

  private:
    // Whether a value given under `spelling_` for the member named `own` takes the place of the
    // one kept (if any): ties go to the later value.
    bool Wins(bool present, bool exact, std::string_view kept, std::string_view own) const {
        if (!present || spelling_ == own) return true;
        return !exact && spelling_ <= kept;
    }

    bool Scalar(Cell::Kind kind, bool flag, std::int64_t number, std::string_view text) {
        const Member* member = std::exchange(pending_, nullptr);
        if (skip_from_ != 0 || member == nullptr || member->shape != nullptr) return true;
        Cell* cell = nullptr;
        std::size_t index = 0;
        std::unordered_map<std::size_t, std::string>* folded = nullptr;
        if (depth_ == 1) {
            index = static_cast<std::size_t>(member - shape_.members.data());
            cell = &reply_.top[index];
            folded = &folded_top_;
        } else if (depth_ == 3 && in_item_) {
            const auto column = static_cast<std::size_t>(member - reply_.items->members.data());
            index = reply_.cells.size() - reply_.items->members.size() + column;
            cell = &reply_.cells[index];
            folded = &folded_cells_;
        } else {
            return true;
        }
        // The spelling the kept value was given under matters only when it was not exact.
        const auto kept = folded->find(index);
        const std::string_view kept_spelling =
            kept != folded->end() ? std::string_view(kept->second) : std::string_view();
        if (!Wins(cell->kind != Cell::Kind::Absent, cell->exact, kept_spelling, member->key)) {
            return true;
        }
        cell->kind = kind;
        cell->exact = spelling_ == member->key;
        cell->boolean = flag;
        cell->value = number;
        if (!cell->exact) (*folded)[index] = spelling_;
        if (kind == Cell::Kind::Text) {
            cell->value = static_cast<std::int64_t>(reply_.text.size());
            cell->text_size = static_cast<std::uint32_t>(text.size());
            reply_.text += text;
        }
        return true;
    }

    bool Close() {
        if (skip_from_ != 0) {
            if (depth_ == skip_from_) skip_from_ = 0;
        } else if (depth_ == 3 && in_item_) {
            in_item_ = false;
        } else if (depth_ == 2 && in_list_) {
            in_list_ = false;
        }
        --depth_;
        pending_ = nullptr;
        return true;
    }

    const Shape& shape_;
    ListReply reply_;
    bool root_object_ = false;
    bool list_present_ = false;
    bool list_exact_ = false;
    std::string list_spelling_;
    bool in_list_ = false;
    bool in_item_ = false;
    std::size_t items_ = 0;
    std::size_t depth_ = 0;
    std::size_t skip_from_ = 0;  // the depth of the container being walked past, 0 if none
    const Member* pending_ = nullptr;
    std::string spelling_;  // the key of the pending member as the reply wrote it
    // Spellings of values kept under another case of their member's key: rare, so kept aside.
    std::unordered_map<std::size_t, std::string> folded_top_;
    std::unordered_map<std::size_t, std::string> folded_cells_;
};

// Reads the first value of an error reply; anything but an object of texts stops the parse.
class ErrorReader {
  public:
    using json = nlohmann::json;

    std::optional<std::string> Take() { return closed_ ? std::optional(message_) : std::nullopt; }

    bool null() { return depth_ == 1; }
    bool boolean(bool) { return false; }
    bool number_integer(json::number_integer_t) { return false; }
    bool number_unsigned(json::number_unsigned_t) { return false; }
    bool number_float(json::number_float_t, const std::string&) { return false; }
    bool string(std::string& value) {
        if (depth_ != 1) return false;
        if (key_ == "message") message_ = std::move(value);
        return true;
    }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return depth_++ == 0; }
    bool start_array(std::size_t) { return false; }
    bool end_object() {
        closed_ = true;
        return true;
    }
    bool end_array() { return false; }
    bool key(std::string& name) {
        key_ = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    int depth_ = 0;
    bool closed_ = false;
    std::string key_;
    std::string message_;
};

}  // namespace

RecordReply DecodeRecord(std::string_view body, const Shape& shape) {
    RecordReader reader(shape);
    if (!Parse(body, reader, /*strict=*/true)) return {};
    return reader.Take();
}

nlohmann::json DecodeReply(std::string_view body, const Shape& shape) {
    return DecodeRecord(body, shape).object;
}

ListReply DecodeList(std::string_view body, const Shape& shape) {
    ListReader reader(shape);
    if (!Parse(body, reader, /*strict=*/true)) return EmptyList(shape);
    return reader.Take();
}

namespace {

// The cell of `key` among `members`, or null.
const ListReply::Cell* CellOf(std::span<const Member> members, const ListReply::Cell* first,
                              std::string_view key) {
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].key == key) return first + i;
    }
    return nullptr;
}

}  // namespace

std::size_t ListReply::size() const {
    return items == nullptr || items->members.empty() ? 0 : cells.size() / items->members.size();
}

std::int64_t ListReply::Total() const {
    const Cell* cell = CellOf(shape->members, top.data(), "totalCount");
    return cell != nullptr && cell->kind == Cell::Kind::Integer ? cell->value : 0;
}

const ListReply::Cell* ListReply::At(std::size_t row, std::string_view key) const {
    return CellOf(items->members, cells.data() + row * items->members.size(), key);
}

std::string_view ListReply::Text(std::size_t row, std::string_view key) const {
    const Cell* cell = At(row, key);
    if (cell == nullptr || cell->kind != Cell::Kind::Text) return {};
    return std::string_view(text).substr(static_cast<std::size_t>(cell->value), cell->text_size);
}

std::int64_t ListReply::Integer(std::size_t row, std::string_view key) const {
    const Cell* cell = At(row, key);
    return cell != nullptr && cell->kind == Cell::Kind::Integer ? cell->value : 0;
}

bool ListReply::Boolean(std::size_t row, std::string_view key) const {
    const Cell* cell = At(row, key);
    return cell != nullptr && cell->kind == Cell::Kind::Boolean && cell->boolean;
}

std::optional<std::string> ErrorMessage(std::string_view body) {
    ErrorReader reader;
    // Like the platform's own clients, only the first value counts; what follows it is ignored.
    if (!Parse(body, reader, /*strict=*/false)) return std::nullopt;
    return reader.Take();
}

}  // namespace platform
