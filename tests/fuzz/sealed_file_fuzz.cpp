// Opening sealed files: arbitrary bytes in the file's place, and arbitrary plaintexts sealed and
// opened again, then read as both records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/function_config.h"
#include "config/global_config.h"
#include "config/seal.h"
#include "config/yaml_fields.h"

namespace {

// Tries the input first as a sealed file, then as plaintext that must survive sealing and opening
// unchanged. Whatever opens in the first case is read as both records. The key is fixed, so it
// adds no variation between runs.
constexpr std::string_view kPassphrase = "0123456789abcdef0123456789abcdef";

// Each record has its own try block, so a refusal by the first still lets the second run. Any
// other exception escapes and counts as a failure.
void ReadRecords(const std::string& text) {
    try {
        config::GlobalConfig global;
        config::DecodeGlobal(text, global);
    } catch (const config::yaml::Error&) {
    }
    try {
        config::FunctionConfig function;
        config::DecodeFunction(text, function);
    } catch (const config::yaml::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto opened = config::DecryptData(bytes, kPassphrase)) ReadRecords(*opened);

    const auto sealed = config::EncryptData(bytes, kPassphrase);
    if (!sealed || sealed->size() != size + config::kNonceSize + config::kTagSize) __builtin_trap();
    const auto opened = config::DecryptData(*sealed, kPassphrase);
    if (!opened || *opened != bytes) __builtin_trap();
    if (!sealed->empty()) {
        std::string damaged = *sealed;
        // The sealed text is longer than the input by nonce and tag, so the index equals size: a
        // 5-byte input has byte 5 changed. Flipping one bit must make opening fail.
        damaged[size % damaged.size()] ^= 1;
        if (config::DecryptData(damaged, kPassphrase)) __builtin_trap();
    }
    return 0;
}
