#include "validate/body_json.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "util/hex.h"
#include "util/json_string.h"
#include "util/utf8.h"

namespace validate {
namespace {

// Deeper bodies are refused, as by the platform's own JSON reader.
constexpr size_t kMaxDepth = 10000;
constexpr size_t kChunk = 64 * 1024;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Strings of a body the user gave keep the short forms of backspace and form feed.
constexpr util::ShortEscapes kBodyEscapes = util::ShortEscapes::AlsoBackspaceAndFormFeed;

// The bytes of the body: a whole text, or a file read a chunk at a time so that a large body is
// never held twice.
class Input {
  public:
    explicit Input(std::string_view text) : pos_(text.data()), end_(text.data() + text.size()) {}
    explicit Input(int fd) : fd_(fd), buffer_(kChunk) {}

    // The next byte, or -1 at the end.
    int Peek() {
        if (pos_ == end_ && !Ensure(1)) return -1;
        return static_cast<unsigned char>(*pos_);
    }
    int Get() {
        const int c = Peek();
        if (c >= 0) ++pos_;
        return c;
    }
    // Makes at least `n` bytes visible when the input still holds them; false otherwise.
    bool Ensure(size_t n) {
        while (static_cast<size_t>(end_ - pos_) < n) {
            if (fd_ < 0 || !Refill()) return false;
        }
        return true;
    }
    std::string_view Available() const {
        return std::string_view(pos_, static_cast<size_t>(end_ - pos_));
    }
    void Skip(size_t n) { pos_ += n; }
    bool Failed() const { return failed_; }
    size_t BytesRead() const { return bytes_read_; }

  private:
    bool Refill() {
        // Keeps what is left unread at the front; at most a few bytes of an escape or sequence.
        const size_t left = static_cast<size_t>(end_ - pos_);
        if (left > 0) std::memmove(buffer_.data(), pos_, left);
        while (true) {
            const ssize_t n = read(fd_, buffer_.data() + left, buffer_.size() - left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed_ = true;
            pos_ = buffer_.data();
            end_ = pos_ + left + (n > 0 ? n : 0);
            if (n <= 0) return false;
            bytes_read_ += static_cast<size_t>(n);
            return true;
        }
    }

    const char* pos_ = nullptr;
    const char* end_ = nullptr;
    int fd_ = -1;
    std::vector<char> buffer_;
    bool failed_ = false;
    size_t bytes_read_ = 0;
};

// The code unit of "\uXXXX" at the start of `text`, or -1.
int EscapedUnit(std::string_view text) {
    if (text.size() < 6 || text[0] != '\\' || text[1] != 'u') return -1;
    int unit = 0;
    for (size_t i = 2; i < 6; ++i) {
        const int digit = util::HexValue(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// Reads back, byte by byte, a key this encoder wrote: members are ordered by their keys' bytes,
// not by the bytes of their escaped form.
class KeyBytes {
  public:
    // `at` points into the key, after its opening quote.
    explicit KeyBytes(const char* at) : pos_(at) {}

    // The next byte of the key, or -1 after its last.
    int Next() {
        if (pending_ < pending_size_) return static_cast<unsigned char>(pending_bytes_[pending_++]);
        const char c = *pos_;
        if (c == '"') return -1;
        ++pos_;
        if (c != '\\') return static_cast<unsigned char>(c);
        const char e = *pos_++;
        switch (e) {
            case 'b':
                return '\b';
            case 'f':
                return '\f';
            case 'n':
                return '\n';
            case 'r':
                return '\r';
            case 't':
                return '\t';
            case 'u': {
                const int unit = EscapedUnit(std::string_view(pos_ - 2, 6));
                pos_ += 4;
                pending_size_ = util::EncodeUtf8(static_cast<char32_t>(unit), pending_bytes_);
                pending_ = 1;
                return static_cast<unsigned char>(pending_bytes_[0]);
            }
            default:
                return static_cast<unsigned char>(e);  // '"' and '\\'
        }
    }

  private:
    const char* pos_;
    char pending_bytes_[4] = {};
    size_t pending_ = 0;
    size_t pending_size_ = 0;
};

// -1, 0 or 1 as the key written at `a` sorts before, with or after the one at `b` (both at
// their opening quotes).
int CompareKeys(const char* a, const char* b) {
    // Most keys hold no escape: their bytes compare as they stand up to the first one.
    ++a;
    ++b;
    while (*a == *b && *a != '"' && *a != '\\') {
        ++a;
        ++b;
    }
    if (*a != '\\' && *b != '\\') {
        if (*a == *b) return 0;  // both keys end here
        const int x = *a == '"' ? -1 : static_cast<unsigned char>(*a);
        const int y = *b == '"' ? -1 : static_cast<unsigned char>(*b);
        return x < y ? -1 : 1;
    }
    KeyBytes left(a);
    KeyBytes right(b);
    while (true) {
        const int x = left.Next();
        const int y = right.Next();
        if (x != y) return x < y ? -1 : 1;
        if (x < 0) return 0;
    }
}

struct Frame {
    bool object;
    size_t start;         // in the output, just after the opening bracket
    size_t first_member;  // index of this object's first member in member starts
    bool in_order;        // every key so far after the one before it
};

enum class Started { Done, Opened, Failed };

// Appends a number written without an exponent ("-12.50", say) in its output form when that can
// be told from its digits alone: up to 15 significant digits name a double whose shortest form
// is those digits, trailing zeros dropped. False, and nothing written, for any other number.
bool AppendPlainDecimal(std::string& out, std::string_view literal) {
    const bool negative = literal.front() == '-';
    if (negative) literal.remove_prefix(1);
    const size_t point = literal.find('.');
    const std::string_view whole = literal.substr(0, point);
    std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : literal.substr(point + 1);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    size_t significant = 0;
    if (whole != "0") {
        significant = whole.size() + fraction.size();
    } else if (!fraction.empty()) {
        const size_t zeros = fraction.find_first_not_of('0');
        if (zeros > 5) return false;  // below 1e-6: written with an exponent
        significant = fraction.size() - zeros;
    }
    if (significant > 15) return false;
    if (negative) out += '-';
    out.append(whole);
    if (!fraction.empty()) out.append(".").append(fraction);
    return true;
}

// Objects of up to this many members are sorted in place by insertion.
constexpr size_t kInsertionSortUpTo = 16;

// Room reserved for the output of an input of `size` bytes: escapes of "<", ">" and "&" make
// it longer than the input. Pages of it never written are never touched, so reserving more
// than is used costs no memory; a larger output still grows as needed.
size_t OutputRoom(size_t size) {
    constexpr size_t kMostReserved = size_t{1} << 30;
    return std::min(size + size / 2 + 64, kMostReserved);
}

class Encoder {
  public:
    Encoder(Input& in, size_t input_size) : in_(in) { out_.reserve(OutputRoom(input_size)); }

    std::optional<std::string> Run() {
        SkipBom();
        SkipBlanks();
        const int first = in_.Peek();
        if (first != '{' && first != 'n') return std::nullopt;
        bool want_value = true;
        while (true) {
            if (want_value) {
                const Started started = StartValue();
                if (started == Started::Failed) return std::nullopt;
                if (started == Started::Opened) continue;
                want_value = false;
            }
            if (stack_.empty()) break;
            SkipBlanks();
            const int c = in_.Get();
            const Frame& top = stack_.back();
            if (c == ',') {
                out_ += ',';
                if (top.object && !Member()) return std::nullopt;
                want_value = true;
            } else if (c == (top.object ? '}' : ']')) {
                Close();
            } else {
                return std::nullopt;
            }
        }
        SkipBlanks();
        if (in_.Peek() >= 0 || in_.Failed()) return std::nullopt;
        return std::move(out_);
    }

  private:
    void SkipBom() {
        if (in_.Ensure(3) && in_.Available().substr(0, 3) == "\xEF\xBB\xBF") in_.Skip(3);
    }

    void SkipBlanks() {
        while (true) {
            const int c = in_.Peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            in_.Skip(1);
        }
    }

    Started StartValue() {
        SkipBlanks();
        const int c = in_.Peek();
        switch (c) {
            case '{':
            case '[': {
                in_.Skip(1);
                if (stack_.size() >= kMaxDepth) return Started::Failed;
                const bool object = c == '{';
                out_ += static_cast<char>(c);
                stack_.push_back(Frame{object, out_.size(), member_starts_.size(), true});
                SkipBlanks();
                if (in_.Peek() == (object ? '}' : ']')) {
                    in_.Skip(1);
                    Close();
                    return Started::Done;
                }
                if (object && !Member()) return Started::Failed;
                return Started::Opened;
            }
            case '"':
                in_.Skip(1);
                return String() ? Started::Done : Started::Failed;
            case 't':
                return Literal("true") ? Started::Done : Started::Failed;
            case 'f':
                return Literal("false") ? Started::Done : Started::Failed;
            case 'n':
                return Literal("null") ? Started::Done : Started::Failed;
            default:
                return Number() ? Started::Done : Started::Failed;
        }
    }

    // A key and its colon; the value follows.
    bool Member() {
        SkipBlanks();
        if (in_.Get() != '"') return false;
        const size_t at = out_.size();
        if (!String()) return false;
        Frame& top = stack_.back();
        if (member_starts_.size() > top.first_member &&
            CompareKeys(out_.data() + member_starts_.back(), out_.data() + at) >= 0) {
            top.in_order = false;
        }
        member_starts_.push_back(at);
        SkipBlanks();
        if (in_.Get() != ':') return false;
        out_ += ':';
        return true;
    }

    void Close() {
        const Frame frame = stack_.back();
        stack_.pop_back();
        if (frame.object && !frame.in_order) SortMembers(frame);
        out_ += frame.object ? '}' : ']';
        member_starts_.resize(frame.first_member);
    }

    // Puts the members of the object just written in key order, keeping the last of equal keys.
    // The largest member stays where it is while the others are set aside, so that an object
    // holding one big value (a long list of records, say) is reordered without a second copy.
    void SortMembers(const Frame& frame) {
        const size_t count = member_starts_.size() - frame.first_member;
        const size_t* starts = member_starts_.data() + frame.first_member;
        const char* base = out_.data();
        const auto before = [&](size_t a, size_t b) {
            return CompareKeys(base + starts[a], base + starts[b]) < 0;
        };
        order_.resize(count);
        for (size_t i = 0; i < count; ++i) order_[i] = i;
        if (count <= kInsertionSortUpTo) {
            for (size_t i = 1; i < count; ++i) {
                const size_t member = order_[i];
                size_t j = i;
                for (; j > 0 && before(member, order_[j - 1]); --j) order_[j] = order_[j - 1];
                order_[j] = member;
            }
        } else {
            std::stable_sort(order_.begin(), order_.end(), before);
        }

        kept_.clear();
        lengths_.resize(count);
        for (size_t k = 0; k < count; ++k) {
            const size_t i = order_[k];
            lengths_[i] = (i + 1 < count ? starts[i + 1] - 1 : out_.size()) - starts[i];
            if (k + 1 < count && CompareKeys(base + starts[i], base + starts[order_[k + 1]]) == 0) {
                continue;  // a later member has the same key
            }
            kept_.push_back(i);
        }
        size_t largest = kept_.front();
        for (const size_t i : kept_) {
            if (lengths_[i] > lengths_[largest]) largest = i;
        }

        aside_.clear();
        set_aside_at_.resize(count);
        size_t target = frame.start;  // where the largest member ends up
        bool reached = false;
        for (const size_t i : kept_) {
            if (i == largest) {
                reached = true;
                continue;
            }
            if (!reached) target += lengths_[i] + 1;
            set_aside_at_[i] = aside_.size();
            aside_.append(out_, starts[i], lengths_[i]);
        }
        // The kept members with their commas never take more room than all members did.
        char* data = out_.data();
        std::memmove(data + target, data + starts[largest], lengths_[largest]);
        size_t at = frame.start;
        for (const size_t i : kept_) {
            if (at != frame.start) data[at++] = ',';
            if (i != largest) std::memcpy(data + at, aside_.data() + set_aside_at_[i], lengths_[i]);
            at += lengths_[i];
        }
        out_.resize(at);
    }

    bool Literal(std::string_view word) {
        for (const char expected : word) {
            if (in_.Get() != static_cast<unsigned char>(expected)) return false;
        }
        out_ += word;
        return true;
    }

    bool Digits() {
        size_t count = 0;
        while (true) {
            const int c = in_.Peek();
            if (c < '0' || c > '9') return count > 0;
            number_ += static_cast<char>(c);
            in_.Skip(1);
            ++count;
        }
    }

    bool Number() {
        number_.clear();
        if (in_.Peek() == '-') {
            number_ += '-';
            in_.Skip(1);
        }
        const int lead = in_.Peek();
        if (lead == '0') {
            number_ += '0';
            in_.Skip(1);
        } else if (lead < '1' || lead > '9' || !Digits()) {
            return false;
        }
        if (in_.Peek() == '.') {
            number_ += '.';
            in_.Skip(1);
            if (!Digits()) return false;
        }
        if (in_.Peek() != 'e' && in_.Peek() != 'E' && AppendPlainDecimal(out_, number_)) {
            return true;
        }
        if (in_.Peek() == 'e' || in_.Peek() == 'E') {
            number_ += 'e';
            in_.Skip(1);
            if (in_.Peek() == '+' || in_.Peek() == '-') number_ += static_cast<char>(in_.Get());
            if (!Digits()) return false;
        }
        // Underflow reads as zero, as the platform reads it; overflow is refused.
        const double value = std::strtod(number_.c_str(), nullptr);
        if (!std::isfinite(value)) return false;
        out_ += FormatNumber(value);
        return true;
    }

    // The rest of a string whose opening quote was read, written again as it is read.
    bool String() {
        out_ += '"';
        while (true) {
            const std::string_view run = in_.Available();
            size_t plain = 0;
            while (plain < run.size() &&
                   util::IsJsonPlain(static_cast<unsigned char>(run[plain]))) {
                ++plain;
            }
            out_.append(run.data(), plain);
            in_.Skip(plain);
            const int c = in_.Peek();
            if (c < 0x20) return false;  // the end of the input, or a raw control character
            if (c == '"') {
                in_.Skip(1);
                out_ += '"';
                return true;
            }
            if (c == '\\') {
                if (!Escape()) return false;
                continue;
            }
            if (c < 0x80) {
                // "<", ">" or "&"; any other byte here opens the next piece of the input.
                if (c == '<' || c == '>' || c == '&') {
                    out_ += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026";
                    in_.Skip(1);
                }
                continue;
            }
            in_.Ensure(4);
            const std::string_view rest = in_.Available();
            const size_t length = util::Utf8SequenceLength(rest, 0);
            if (length == 0) {
                out_ += kReplacement;
                in_.Skip(1);
            } else if (length == 3 && rest.starts_with("\xE2\x80") &&
                       (rest[2] == '\xA8' || rest[2] == '\xA9')) {
                out_ += rest[2] == '\xA8' ? "\\u2028" : "\\u2029";
                in_.Skip(3);
            } else {
                out_.append(rest.data(), length);
                in_.Skip(length);
            }
        }
    }

    // An escape in a string, decoded and written again in the output's own form.
    bool Escape() {
        in_.Ensure(12);  // room for a surrogate pair
        const std::string_view rest = in_.Available();
        if (rest.size() < 2) return false;
        char decoded[4];
        size_t length = 1;
        size_t used = 2;
        switch (rest[1]) {
            case '"':
            case '\\':
            case '/':
                decoded[0] = rest[1];
                break;
            case 'b':
                decoded[0] = '\b';
                break;
            case 'f':
                decoded[0] = '\f';
                break;
            case 'n':
                decoded[0] = '\n';
                break;
            case 'r':
                decoded[0] = '\r';
                break;
            case 't':
                decoded[0] = '\t';
                break;
            case 'u': {
                const int unit = EscapedUnit(rest);
                if (unit < 0) return false;
                used = 6;
                uint32_t code = static_cast<uint32_t>(unit);
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    const int low = EscapedUnit(rest.substr(6));
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        code = 0x10000 + ((code - 0xD800) << 10) +
                               (static_cast<uint32_t>(low) - 0xDC00);
                        used = 12;
                    }
                }
                if (code >= 0xD800 && code <= 0xDFFF) {
                    out_ += kReplacement;  // a lone surrogate
                    in_.Skip(used);
                    return true;
                }
                length = util::EncodeUtf8(code, decoded);
                break;
            }
            default:
                return false;
        }
        util::AppendJsonEscaped(out_, std::string_view(decoded, length), kBodyEscapes);
        in_.Skip(used);
        return true;
    }

    Input& in_;
    std::string out_;
    std::string number_;  // the number being read
    std::vector<Frame> stack_;
    std::vector<size_t> member_starts_;  // of the members of every open object, outermost first
    // Room reused by every sort.
    std::vector<size_t> order_;
    std::vector<size_t> kept_;
    std::vector<size_t> lengths_;
    std::vector<size_t> set_aside_at_;
    std::string aside_;
};
}  // namespace

std::string FormatNumber(double value) {
    if (value == 0) return std::signbit(value) ? "-0" : "0";

    // Shortest round-trip digits and the decimal exponent of the first one. fmt writes them
    // either plainly or with an exponent; both forms are read back here. (std::to_chars would do
    // the same, but it makes every start of the program load the maths library.)
    const std::string shortest = fmt::to_string(value);
    std::string_view text = shortest;
    if (text.front() == '-') text.remove_prefix(1);
    int written_exponent = 0;
    if (const size_t e = text.find('e'); e != std::string_view::npos) {
        std::string_view power = text.substr(e + 1);
        if (power.front() == '+') power.remove_prefix(1);
        std::from_chars(power.data(), power.data() + power.size(), written_exponent);
        text = text.substr(0, e);
    }
    const size_t point_at = std::min(text.find('.'), text.size());
    std::string digits;
    for (const char c : text) {
        if (c != '.') digits += c;
    }
    const size_t leading = std::min(digits.find_first_not_of('0'), digits.size() - 1);
    digits.erase(0, leading);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int exponent =
        static_cast<int>(point_at) - static_cast<int>(leading) - 1 + written_exponent;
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
    Input in(text);
    return Encoder(in, text.size()).Run();
}

FileBody ReencodeBodyFile(int fd) {
    Input in(fd);
    const bool empty = in.Peek() < 0;
    if (in.Failed()) return {BodyStatus::Unreadable, {}};
    if (empty) return {BodyStatus::Empty, {}};
    struct stat info;
    const size_t size =
        fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) : 0;
    std::optional<std::string> json = Encoder(in, size).Run();
    if (in.Failed()) return {BodyStatus::Unreadable, {}};
    if (!json) return {BodyStatus::Invalid, {}};
    return {BodyStatus::Encoded, std::move(*json)};
}

}  // namespace validate
