// The YAML records of both sealed files: whatever decodes must encode and decode to the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/function_config.h"
#include "config/global_config.h"
#include "config/yaml_fields.h"

namespace {

template <typename Record, typename Decode, typename Encode>
void RoundTrip(const std::string& text, Decode decode, Encode encode) {
    Record record;
    try {
        decode(text, record);
    } catch (const config::yaml::Error&) {
        return;
    }
    const std::string written = encode(record);
    Record again;
    decode(written, again);  // a record the program wrote always loads: throws otherwise
    if (encode(again) != written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    RoundTrip<config::GlobalConfig>(text, config::DecodeGlobal, config::EncodeGlobal);
    RoundTrip<config::FunctionConfig>(text, config::DecodeFunction, config::EncodeFunction);
    return 0;
}
