/*
 * Checks the form of a release number with a cursor that each Skip helper moves past what it
 * matched. IsVersionFlagValid hands back the text unchanged once the form fits.
 */
#include "validate/release_version.h"

#include "cli/flag_names.h"
#include "validate/error.h"

namespace validate {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Skips one or more digits from `at`; false when there is none.
bool SkipDigits(std::string_view text, size_t& at) {
    const size_t start = at;
    while (at < text.size() && IsDigit(text[at])) ++at;
    return at > start;
}

bool SkipDot(std::string_view text, size_t& at) {
    if (at >= text.size() || text[at] != '.') return false;
    ++at;
    return true;
}

}  // namespace

bool HasVersionForm(std::string_view text) {
    size_t at = 0;
    // The order matters, as each step starts where the last one stopped. "1.2.3-rc" moves the
    // cursor to 1, 2, 3 and 4, finds the digit 3 and passes; "1.2." also reaches 4 but has nothing
    // left there.
    return SkipDigits(text, at) && SkipDot(text, at) && SkipDigits(text, at) && SkipDot(text, at) &&
           at < text.size() && IsDigit(text[at]);
}

std::optional<std::string> IsVersionFlagValid(const cli::Context& flags) {
    if (!flags.IsSet(cli::flag::kVersion)) return std::nullopt;
    std::string version = flags.String(cli::flag::kVersion);
    if (!HasVersionForm(version)) validateError("INVALID_VERSION", "version entered is invalid!");
    return version;
}

}  // namespace validate
