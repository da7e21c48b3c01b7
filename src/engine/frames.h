// The engine's multiplexed output stream: frames of an 8-byte header (stream kind, three zero
// bytes, big-endian payload length) and the payload, decoded as the bytes arrive.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace engine {

enum class StreamKind : uint8_t { Stdin = 0, Stdout = 1, Stderr = 2, System = 3 };

// Feeds a frame stream in pieces of any size and hands each payload on in the pieces it came
// in, so a frame is never held whole. Frames of kinds other than standard output and error are
// skipped. A header whose padding bytes are not zero means the stream is not framed at all: the
// decoder stops and reports it.
class FrameDecoder {
  public:
    // Gets the kind and a piece of a payload; returns false to stop decoding.
    using Sink = std::function<bool(StreamKind kind, std::string_view piece)>;

    explicit FrameDecoder(Sink sink) : sink_(std::move(sink)) {}

    // Decodes `bytes`; false once the stream is broken or the sink asked to stop.
    bool Feed(std::string_view bytes);

    // Whether the stream may end here: not in the middle of a header or a payload, and never
    // broken.
    bool AtBoundary() const { return !failed_ && header_used_ == 0 && remaining_ == 0; }

    bool Failed() const { return failed_; }

  private:
    Sink sink_;
    unsigned char header_[8] = {};
    size_t header_used_ = 0;
    uint64_t remaining_ = 0;  // payload bytes of the current frame still to come
    StreamKind kind_ = StreamKind::Stdout;
    bool failed_ = false;
};

}  // namespace engine
