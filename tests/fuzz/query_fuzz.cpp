// The query encoder and the path segment encoder: what they give is one query or one segment.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/exit.h"
#include "platform/client.h"
#include "platform/task.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const std::string suffix = platform::EncodeQuerySuffix(text);
        if (!suffix.empty() && suffix[0] != '?') __builtin_trap();
        for (char c : suffix) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte <= 0x20 || byte >= 0x7f || c == '#' || c == '"') __builtin_trap();
        }
    } catch (const console::ExitRequest&) {  // controls are refused
    }
    try {
        const std::string segment = platform::Segment(text);
        if (segment.find_first_of("/?#") != std::string::npos) __builtin_trap();
        if (segment == "." || segment == "..") __builtin_trap();
    } catch (const console::ExitRequest&) {
    }
    return 0;
}
