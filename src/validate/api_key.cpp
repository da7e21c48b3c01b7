#include "validate/api_key.h"

#include "cli/flag_names.h"
#include "config/uuid.h"
#include "console/colour.h"
#include "console/output.h"
#include "console/secret_input.h"
#include "validate/error.h"

namespace validate {

std::string MaskKey(const std::string& key) {
    // Count characters, not bytes, so a pasted non-ASCII key masks evenly.
    std::vector<size_t> starts;
    for (size_t i = 0; i < key.size(); ++i) {
        if ((static_cast<unsigned char>(key[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    // A key of four characters or fewer would be shown whole: mask it all instead.
    if (starts.size() <= 4) return std::string(starts.size(), '*');
    const size_t keep_from = starts[starts.size() - 4];
    return std::string(starts.size() - 4, '*') + key.substr(keep_from);
}

std::string IsAPIKeyValid(const cli::Context& flags) {
    std::string key;
    if (flags.IsSet(cli::flag::kKey)) {
        key = flags.String(cli::flag::kKey);
        console::Println("🔐 Key → " + console::Cyan(MaskKey(key)));
    } else {
        key = console::ScanSecret("🔐 Key → ", "key", [](const std::string& typed) {
            return console::Cyan(MaskKey(typed));
        });
        emptyError(key, "INVALID_APIKEY", "you must supply a key!");
    }
    if (!config::ParseUuid(key)) validateError("INVALID_APIKEY", "get a valid one!");
    return key;
}

}  // namespace validate
