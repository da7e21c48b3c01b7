#include "validate/language.h"

#include <optional>

#include "cli/flag_names.h"
#include "console/output.h"
#include "console/text.h"
#include "templates/language.h"
#include "validate/error.h"
#include "validate/flag_or_prompt.h"
#include "validate/list_selector.h"

namespace validate {

std::string selectLanguage() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        out.reserve(templates::kLanguageTable.size());
        for (const templates::Language& language : templates::kLanguageTable) {
            out.emplace_back(language.name);
        }
        return out;
    }();
    if (console::CurrentOutput() == console::Output::Document) console::NotAsked(cli::flag::kLang);
    const std::optional<size_t> chosen = SelectFromList("🔖 Language →", names);
    if (!chosen) validateError("INVALID_LANG", "you must supply a function language!");
    return std::string(templates::kLanguageTable[*chosen].code);
}

std::string IsLanguageValid(const cli::Context& flags) {
    std::string language = flags.IsSet(cli::flag::kLang)
                               ? console::ToLower(flags.String(cli::flag::kLang))
                               : selectLanguage();
    Echo("🔖 Language", language);
    if (!templates::IsLanguage(language)) {
        validateError("INVALID_LANG", "we don't support that language!");
    }
    return language;
}

}  // namespace validate
