/*
 * Takes the query from its flag or a prompt, decodes it and puts "?" in front. UnescapeQuery
 * reports a bad escape as an empty optional, and IsQueryValid turns that into the INVALID_QUERY
 * exit.
 */
#include "validate/query.h"

#include "cli/flag_names.h"
#include "util/hex.h"
#include "validate/error.h"
#include "validate/flag_or_prompt.h"

namespace validate {

std::optional<std::string> UnescapeQuery(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both hex digits must exist: "%41" has size 3 and passes at i = 0, while "%4" has
            // size 2 and is refused.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = util::HexValue(text[i + 1]);
            const int low = util::HexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            // For "%41" this is 4 * 16 + 1 = 65, the letter A.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string IsQueryValid(const cli::Context& flags) {
    constexpr std::string_view kLabel = "🔍 Query";
    std::string query;
    if (flags.IsSet(cli::flag::kQuery) || flags.Boolean(cli::flag::kNoQuery)) {
        query = flags.String(cli::flag::kQuery);
        Echo(kLabel, query);
    } else {
        query = Prompt(kLabel, cli::flag::kQuery);
    }
    // Returns before the "?" is added, so an empty query never becomes a lone "?".
    if (query.empty()) return "";
    const std::optional<std::string> decoded = UnescapeQuery(query);
    // validateError ends the process, which the dereference below relies on.
    if (!decoded) validateError("INVALID_QUERY", "query entered is invalid!");
    return "?" + *decoded;
}

}  // namespace validate
