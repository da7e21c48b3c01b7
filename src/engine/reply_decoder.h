// Engine replies decoded while they arrive, keeping only the members the program reads. A
// container list or an inspect reply can be tens of megabytes, and a hostile engine can send
// anything: as a full tree such a reply took thirty times its size. Here nothing holds more
// than the kept members; the reply itself is never held whole.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace engine {

// The members kept, as paths: "Name" a member of an object, "[]" every element of an array;
// everything below a kept path is kept. "[].Ports[].PublicPort" keeps, of each element, the
// "Ports" array and of each of its elements "PublicPort".
using KeptPaths = std::span<const std::string_view>;

inline constexpr std::string_view kContainerListPaths[] = {"[].Id", "[].Names",
                                                           "[].Ports[].PublicPort"};
inline constexpr std::string_view kImageListPaths[] = {"[].Id"};
inline constexpr std::string_view kInspectPaths[] = {"Id", "State.Running"};
inline constexpr std::string_view kCreatedPaths[] = {"Id"};
inline constexpr std::string_view kWaitPaths[] = {"StatusCode", "Error.Message"};

// Beyond these a reply is refused, as a platform reply is.
inline constexpr std::size_t kMaxDecodedBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxDecodedDepth = 10000;
inline constexpr std::size_t kMaxKeptValues = 100000;

// Takes a reply piece by piece (Feed) and decodes it on a thread of its own as the pieces come,
// holding no more than a few of them at a time.
class ReplyDecoder {
  public:
    explicit ReplyDecoder(KeptPaths kept);
    ~ReplyDecoder();
    ReplyDecoder(const ReplyDecoder&) = delete;
    ReplyDecoder& operator=(const ReplyDecoder&) = delete;

    // The next piece; false once the reply cannot be decoded, so the transfer can stop.
    bool Feed(std::string_view piece);
    // The reply ended: its kept members, or nothing when it was no JSON value, was cut, or went
    // past a limit.
    std::optional<nlohmann::json> Finish();

  private:
    friend class ChannelReader;
    // The decoding thread's next byte, or -1 at the end of the reply.
    int Next();
    void Decode();

    KeptPaths kept_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> pieces_;
    std::size_t taken_ = 0;  // bytes of pieces_.front() already read
    std::size_t received_ = 0;
    bool ended_ = false;     // no more pieces will come
    bool finished_ = false;  // the decoding thread is done
    bool overflow_ = false;  // more arrived than a reply may hold
    std::string current_;    // the piece the decoding thread reads from
    std::size_t position_ = 0;
    std::optional<nlohmann::json> result_;
    std::thread thread_;
};

// Decodes a whole reply at once, the same way (for tests and fuzzing).
std::optional<nlohmann::json> DecodeKept(std::string_view body, KeptPaths kept);

}  // namespace engine
