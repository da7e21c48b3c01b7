#include "console/text.h"

#include <algorithm>
#include <span>

#include "console/case_tables.inc"
#include "util/utf8.h"

namespace console {
namespace {

// Lies above U+10FFFF, the last code point, so no decoded character equals it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at `pos`; returns kInvalid (and length 1) for a malformed one.
char32_t Decode(std::string_view s, size_t pos, size_t& length) {
    length = util::Utf8SequenceLength(s, pos);
    if (length == 0) {
        length = 1;
        return kInvalid;
    }
    return util::Utf8CodePoint(s, pos, length);
}

void Encode(char32_t cp, std::string& out) {
    char bytes[4];
    out.append(bytes, util::EncodeUtf8(cp, bytes));
}

template <typename Entry>
const Entry* Find(std::span<const Entry> table, char32_t cp) {
    // Binary search for the first entry not below `cp`: the table must be sorted by `from`, or
    // characters would be missed without an error.
    auto it = std::lower_bound(table.begin(), table.end(), cp,
                               [](const Entry& e, char32_t c) { return e.from < c; });
    return it != table.end() && it->from == cp ? &*it : nullptr;
}

bool IsCased(char32_t cp) {
    std::span<const casing::Range> ranges(casing::kCased);
    // Finds the first range starting beyond `cp`; the one before it is the only candidate,
    // provided the ranges are sorted and do not overlap.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                               [](char32_t c, const casing::Range& r) { return c < r.first; });
    return it != ranges.begin() && std::prev(it)->last >= cp;
}

// `bytes` points into the caller's text, which must outlive the list.
struct Decoded {
    char32_t cp;
    std::string_view bytes;
};

std::vector<Decoded> DecodeAll(std::string_view text) {
    std::vector<Decoded> out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        size_t length;
        const char32_t cp = Decode(text, pos, length);
        out.push_back({cp, text.substr(pos, length)});
        pos += length;
    }
    return out;
}

// Lower-casing has a rule of its own (final sigma); the tables hold the rest.
enum class Direction { ToLower, ToUpper };

std::string Map(std::string_view text, std::span<const casing::Full> full,
                std::span<const casing::Simple> simple, Direction direction) {
    const std::vector<Decoded> chars = DecodeAll(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < chars.size(); ++i) {
        const char32_t cp = chars[i].cp;
        if (cp == kInvalid) {
            out += chars[i].bytes;
            continue;
        }
        // Capital sigma at the end of a word lower-cases to the final form.
        if (direction == Direction::ToLower && cp == 0x3A3) {
            const bool after_cased =
                i > 0 && chars[i - 1].cp != kInvalid && IsCased(chars[i - 1].cp);
            const bool before_cased =
                i + 1 < chars.size() && chars[i + 1].cp != kInvalid && IsCased(chars[i + 1].cp);
            Encode(after_cased && !before_cased ? 0x3C2 : 0x3C3, out);
            continue;
        }
        if (const casing::Full* f = Find(full, cp)) {
            for (unsigned char k = 0; k < f->count; ++k) Encode(f->to[k], out);
        } else if (const casing::Simple* s = Find(simple, cp)) {
            Encode(s->to, out);
        } else {
            out += chars[i].bytes;
        }
    }
    return out;
}

}  // namespace

std::string ToLower(std::string_view text) {
    return Map(text, casing::kLowerFull, casing::kLower, Direction::ToLower);
}

std::string ToUpper(std::string_view text) {
    return Map(text, casing::kUpperFull, casing::kUpper, Direction::ToUpper);
}

bool FindElement(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace console
