// The request body re-encoder: any text in, and what comes out re-encodes to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "validate/body_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto body = validate::ReencodeBody(text);
    if (!body) return 0;
    const auto again = validate::ReencodeBody(*body);
    if (!again || *again != *body) __builtin_trap();
    return 0;
}
