// The engine's reply decoders: decoded in pieces of any size, a reply gives what it gives
// decoded whole; what decodes is JSON; JSON within the limits decodes; the error message of a
// failed request has no control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/client.h"
#include "engine/reply_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const engine::KeptPaths all[] = {engine::kContainerListPaths, engine::kImageListPaths,
                                     engine::kInspectPaths, engine::kCreatedPaths,
                                     engine::kWaitPaths};
    const engine::KeptPaths kept = all[data[0] % std::size(all)];
    const size_t piece = data[1] + 1;
    const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);

    const auto whole = engine::DecodeKept(body, kept);
    if (whole && !nlohmann::json::accept(body)) std::abort();
    // Refused JSON must be past a limit, and no input this small reaches one.
    if (!whole && body.size() < 4096 && nlohmann::json::accept(body)) std::abort();
    engine::ReplyDecoder decoder(kept);
    for (size_t at = 0; at < body.size(); at += piece) {
        if (!decoder.Feed(body.substr(at, piece))) break;
    }
    if (decoder.Finish() != whole) std::abort();

    const std::string message = engine::ErrorMessage(body);
    for (char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) std::abort();
    }
    return 0;
}
