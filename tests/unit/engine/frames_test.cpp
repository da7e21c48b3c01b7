/*
 * Checks the decoder that splits an engine's framed output into standard output and standard
 * error. Frame() builds the bytes, FrameDecoder takes them through Feed() in pieces of any size,
 * and Copied collects what the sink receives. Feed() returns false once decoding has stopped, and
 * AtBoundary() tells whether the bytes so far end with a whole frame.
 */
#include "engine/frames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds an 8-byte header, which is the kind, three zeros and the payload size with its highest
// byte first, followed by the payload. For 70000 bytes the size is 00 01 11 70 in hex.
std::string Frame(uint8_t kind, const std::string& payload) {
    std::string frame{static_cast<char>(kind), 0, 0, 0};
    const auto size = static_cast<uint32_t>(payload.size());
    frame += static_cast<char>(size >> 24);
    frame += static_cast<char>(size >> 16);
    frame += static_cast<char>(size >> 8);
    frame += static_cast<char>(size);
    return frame + payload;
}

// The sink captures this object's address, so use a Copied where it was created and do not copy or
// move it.
struct Copied {
    std::string out, err;
    engine::FrameDecoder decoder{[this](engine::StreamKind kind, std::string_view piece) {
        (kind == engine::StreamKind::Stderr ? err : out).append(piece);
        return true;
    }};
};

TEST(FrameDecoder, RoutesStreamsWhateverTheReadBoundaries) {
    const std::string stream =
        Frame(1, "hello\n") + Frame(2, "oops\n") + Frame(1, "") + Frame(1, std::string(70000, 'x'));
    // Size 8 ends a piece exactly after the first header, 9 adds one payload byte, and 1 and 3
    // split the headers themselves.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{8}, size_t{9}, size_t{4096}, stream.size()}) {
        Copied copied;
        for (size_t at = 0; at < stream.size(); at += piece) {
            ASSERT_TRUE(copied.decoder.Feed(std::string_view(stream).substr(at, piece)));
        }
        EXPECT_TRUE(copied.decoder.AtBoundary()) << piece;
        EXPECT_EQ(copied.out, "hello\n" + std::string(70000, 'x')) << piece;
        EXPECT_EQ(copied.err, "oops\n") << piece;
    }
}

TEST(FrameDecoder, SkipsKindsOtherThanOutputAndError) {
    Copied copied;
    // Skipped frames still have their payload consumed by length, or the frame after them would be
    // read from the wrong place.
    EXPECT_TRUE(copied.decoder.Feed(Frame(0, "in") + Frame(3, "system") + Frame(9, "odd") +
                                    Frame(1, "kept")));
    EXPECT_EQ(copied.out, "kept");
    EXPECT_EQ(copied.err, "");
}

TEST(FrameDecoder, CutStreamsAreNotAtABoundary) {
    const std::string frame = Frame(1, "0123456789");
    // Twelve bytes are the 8 of the header and 4 of payload, so "0123" is delivered at once and
    // not held until the frame is complete.
    struct Case {
        const char* what;
        std::string bytes;
        std::string out;
    } cases[] = {
        {"inside a header", frame.substr(0, 5), ""},
        {"inside a payload", frame.substr(0, 12), "0123"},
        {"a header announcing more than follows", Frame(1, "ab").substr(0, 8) + "a", "a"},
    };
    for (const Case& c : cases) {
        Copied copied;
        EXPECT_TRUE(copied.decoder.Feed(c.bytes)) << c.what;
        EXPECT_FALSE(copied.decoder.AtBoundary()) << c.what;
        EXPECT_EQ(copied.out, c.out) << c.what;
    }
}

TEST(FrameDecoder, StopsOnAStreamThatIsNotFramed) {
    Copied copied;
    EXPECT_FALSE(copied.decoder.Feed("plain text from a terminal\n"));
    EXPECT_TRUE(copied.decoder.Failed());
    // Failure is final: even a well-formed frame is refused afterwards.
    EXPECT_FALSE(copied.decoder.Feed(Frame(1, "later")));
    EXPECT_EQ(copied.out, "");
}

TEST(FrameDecoder, StopsWhenTheSinkDoes) {
    int calls = 0;
    engine::FrameDecoder decoder([&](engine::StreamKind, std::string_view) {
        ++calls;
        return false;
    });
    // Both frames arrive in one call, yet the sink's refusal of the first must keep the second
    // from being delivered.
    EXPECT_FALSE(decoder.Feed(Frame(1, "a") + Frame(1, "b")));
    EXPECT_EQ(calls, 1);
}

}  // namespace
