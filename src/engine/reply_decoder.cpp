#include "engine/reply_decoder.h"

#include <iterator>
#include <vector>

#include "util/char_iterator.h"

namespace engine {
namespace {

// Pieces waiting for the decoding thread; a few are enough to keep both threads busy.
constexpr std::size_t kQueuedPieces = 4;

bool StartsWithStep(std::string_view text, std::string_view prefix) {
    return text.size() > prefix.size() && text.starts_with(prefix) &&
           (text[prefix.size()] == '.' || text[prefix.size()] == '[');
}

// Builds the kept members from the parser's events. A value is built when its path is kept,
// lies below a kept path, or (for an object or array) leads to one; every other value is
// walked past without being held (in an array, a null keeps its place).
class KeptBuilder {
  public:
    using json = nlohmann::json;

    KeptBuilder(KeptPaths kept, json& root) : kept_(kept), root_(root) {}

    bool null() { return Scalar(nullptr); }
    bool boolean(bool value) { return Scalar(value); }
    bool number_integer(json::number_integer_t value) { return Scalar(value); }
    bool number_unsigned(json::number_unsigned_t value) { return Scalar(value); }
    bool number_float(json::number_float_t value, const std::string&) { return Scalar(value); }
    // Texts and keys are copied, never moved: the parser's buffer has the capacity of the
    // longest text so far, and a kept text that took it would hold that much for a byte.
    bool string(std::string& value) { return Scalar(value); }
    bool binary(json::binary_t&) { return Scalar(nullptr); }
    bool start_object(std::size_t) { return Open(json::object()); }
    bool start_array(std::size_t) { return Open(json::array()); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    bool key(std::string& name) {
        if (skipped_ == 0) key_.assign(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    struct Frame {
        json* value;
        std::string path;
    };

    std::string ChildPath() const {
        if (frames_.empty()) return "";
        const Frame& parent = frames_.back();
        if (parent.value->is_array()) return parent.path + "[]";
        return parent.path.empty() ? key_ : parent.path + "." + key_;
    }
    bool Kept(const std::string& path, bool container) const {
        if (frames_.empty()) return true;  // the reply's own value
        for (std::string_view kept : kept_) {
            if (path == kept || StartsWithStep(path, kept)) return true;
            if (container && StartsWithStep(kept, path)) return true;
        }
        return false;
    }
    // Places `value` in the open container; null when the container is full.
    json* Place(json value) {
        if (++values_ > kMaxKeptValues) return nullptr;
        if (frames_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *frames_.back().value;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }
    // An element of a kept array that is not kept itself still holds its place, as a null:
    // entries are counted, and the first one is the first one.
    bool HoldPlace() {
        if (frames_.empty() || !frames_.back().value->is_array()) return true;
        return Place(nullptr) != nullptr;
    }
    template <typename T>
    bool Scalar(T&& value) {
        if (skipped_ > 0) return true;
        if (!Kept(ChildPath(), false)) return HoldPlace();
        return Place(json(std::forward<T>(value))) != nullptr;
    }
    bool Open(json empty) {
        if (++depth_ > kMaxDecodedDepth) return false;
        if (skipped_ > 0) {
            ++skipped_;
            return true;
        }
        std::string path = ChildPath();
        if (!Kept(path, true)) {
            skipped_ = 1;
            return HoldPlace();
        }
        json* placed = Place(std::move(empty));
        if (placed == nullptr) return false;
        frames_.push_back({placed, std::move(path)});
        return true;
    }
    bool Close() {
        --depth_;
        if (skipped_ > 0) {
            --skipped_;
        } else {
            frames_.pop_back();
        }
        return true;
    }

    KeptPaths kept_;
    json& root_;
    std::vector<Frame> frames_;
    std::string key_;
    std::size_t skipped_ = 0;  // depth within a value walked past
    std::size_t depth_ = 0;
    std::size_t values_ = 0;
};

template <typename Input>
std::optional<nlohmann::json> Parse(Input first, Input last, KeptPaths kept) {
    nlohmann::json root;
    KeptBuilder builder(kept, root);
    if (!nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                   /*strict=*/true)) {
        return std::nullopt;
    }
    return root;
}

}  // namespace

// The bytes of the pieces as one input sequence for the parser, fetched as it asks for them.
class ChannelReader : public util::CharIterator<std::input_iterator_tag, const char&> {
  public:
    ChannelReader() = default;
    explicit ChannelReader(ReplyDecoder* decoder) : decoder_(decoder) { Fetch(); }

    const char& operator*() const { return byte_; }
    ChannelReader& operator++() {
        Fetch();
        return *this;
    }
    bool operator==(const ChannelReader& other) const { return AtEnd() == other.AtEnd(); }
    bool operator!=(const ChannelReader& other) const { return !(*this == other); }

  private:
    bool AtEnd() const { return decoder_ == nullptr || at_end_; }
    void Fetch() {
        const int next = decoder_->Next();
        at_end_ = next < 0;
        byte_ = static_cast<char>(next);
    }

    ReplyDecoder* decoder_ = nullptr;
    bool at_end_ = true;
    char byte_ = 0;
};

ReplyDecoder::ReplyDecoder(KeptPaths kept) : kept_(kept), thread_([this] { Decode(); }) {}

ReplyDecoder::~ReplyDecoder() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ReplyDecoder::Decode() {
    std::optional<nlohmann::json> result = Parse(ChannelReader(this), ChannelReader(), kept_);
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
    finished_ = true;
    pieces_.clear();
    changed_.notify_all();
}

int ReplyDecoder::Next() {
    if (position_ < current_.size()) return static_cast<unsigned char>(current_[position_++]);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !pieces_.empty() || ended_; });
    if (pieces_.empty()) return -1;
    current_ = std::move(pieces_.front());
    pieces_.pop_front();
    changed_.notify_all();
    position_ = 0;
    return static_cast<unsigned char>(current_[position_++]);
}

bool ReplyDecoder::Feed(std::string_view piece) {
    if (piece.empty()) return true;
    std::unique_lock lock(mutex_);
    received_ += piece.size();
    if (received_ > kMaxDecodedBytes) {
        ended_ = true;
        changed_.notify_all();
        overflow_ = true;
        return false;
    }
    changed_.wait(lock, [&] { return pieces_.size() < kQueuedPieces || finished_; });
    if (finished_) return false;  // decoded already, or refused: nothing more is read
    pieces_.emplace_back(piece);
    changed_.notify_all();
    return true;
}

std::optional<nlohmann::json> ReplyDecoder::Finish() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (overflow_) return std::nullopt;
    return std::move(result_);
}

std::optional<nlohmann::json> DecodeKept(std::string_view body, KeptPaths kept) {
    if (body.size() > kMaxDecodedBytes) return std::nullopt;
    return Parse(body.begin(), body.end(), kept);
}

}  // namespace engine
