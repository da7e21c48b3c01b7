// Feeds arbitrary store content to the release-record decoder: whatever a store sends, decoding
// returns a text or nothing, and never crashes or reads out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "release/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const auto latest = release::DecodeRecord(content);
    if (latest && latest->size() > size) __builtin_trap();
    return 0;
}
