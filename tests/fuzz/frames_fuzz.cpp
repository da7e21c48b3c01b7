// Feeds arbitrary bytes to the engine's frame decoder, split at a point the input chooses, and
// checks that the payload bytes handed on never exceed what came in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = input.empty() ? 0 : data[0] % (input.size() + 1);
    size_t handed_on = 0;
    engine::FrameDecoder decoder([&](engine::StreamKind kind, std::string_view piece) {
        if (kind != engine::StreamKind::Stdout && kind != engine::StreamKind::Stderr) std::abort();
        handed_on += piece.size();
        return true;
    });
    decoder.Feed(input.substr(0, split));
    decoder.Feed(input.substr(split));
    if (handed_on > input.size()) std::abort();
    return 0;
}
