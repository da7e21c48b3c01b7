#include "validate/identifiers.h"

#include "cli/flag_names.h"
#include "validate/error.h"
#include "validate/flag_or_prompt.h"

namespace validate {
namespace {

bool IsLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

bool IsFunctionId(std::string_view text) {
    if (text.size() != 24) return false;
    for (const char c : text) {
        if (!IsLowerHex(c)) return false;
    }
    return true;
}

bool IsNodeId(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Hyphens must stand at exactly these four indexes, which gives groups of 8, 4, 4, 4 and
        // 12 digits.
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place != (text[i] == '-')) return false;
        if (!hyphen_place && !IsLowerHex(text[i])) return false;
    }
    // Index 14 opens the third group and holds the version digit; index 19 opens the fourth, where
    // 8 to b are the digits whose top two bits are 10.
    const char variant = text[19];
    return text[14] == '4' &&
           (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

std::string IsIDValid(const cli::Context& flags) {
    constexpr std::string_view kLabel = "🔖 ID";
    std::string id;
    if (flags.IsSet(cli::flag::kId)) {
        id = flags.String(cli::flag::kId);
        Echo(kLabel, id);
    } else {
        id = Prompt(kLabel, cli::flag::kId);
        emptyError(id, "INVALID_ID", "you must supply ID of fx!");
    }
    if (!IsFunctionId(id)) validateError("INVALID_ID", "ID entered is invalid!");
    return id;
}

std::string IsHashValid(const cli::Context& flags) {
    constexpr std::string_view kLabel = "🔖 ID";
    std::string hash;
    if (flags.IsSet(cli::flag::kHash)) {
        hash = flags.String(cli::flag::kHash);
        Echo(kLabel, hash);
    } else {
        hash = Prompt(kLabel, cli::flag::kHash);
        emptyError(hash, "INVALID_ID", "you must supply ID of node!");
    }
    if (!IsNodeId(hash)) validateError("INVALID_ID", "ID entered is invalid!");
    return hash;
}

}  // namespace validate
