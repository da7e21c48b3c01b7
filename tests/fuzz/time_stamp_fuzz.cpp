// The RFC 3339 reader: whatever it accepts is written back in a form it reads to the same instant.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/instant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto instant = config::ParseRfc3339(text);
    if (!instant) return 0;
    if (instant->nanos < 0 || instant->nanos > 999'999'999) __builtin_trap();
    const auto again = config::ParseRfc3339(config::FormatRfc3339(*instant));
    if (!again || *again != *instant) __builtin_trap();
    if (size >= 8) {  // moving by any lifetime stays writable and readable
        int64_t seconds;
        __builtin_memcpy(&seconds, data, sizeof seconds);
        const config::Instant moved = config::AddSeconds(*instant, seconds);
        if (config::ParseRfc3339(config::FormatRfc3339(moved)) != moved) __builtin_trap();
    }
    return 0;
}
