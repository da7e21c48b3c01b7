#include <optional>

#include "console/text.h"
#include "validate/error.h"
#include "validate/fields.h"
#include "validate/flag_or_prompt.h"
#include "validate/list_selector.h"

namespace validate {
namespace {

const std::vector<std::string>& LanguageCodes() {
    static const std::vector<std::string> codes{"go", "js", "py", "cs", "rb", "rs"};
    return codes;
}

}  // namespace

std::string selectLanguage() {
    static const std::vector<std::string> names{"Go Lang", "Javascript", "Python",
                                                "C#",      "Ruby",       "Rust"};
    const std::optional<size_t> chosen = SelectFromList("🔖 Language →", names);
    if (!chosen) validateError("INVALID_LANG", "you must supply a function language!");
    return LanguageCodes()[*chosen];
}

std::string IsLanguageValid(const cli::Context& flags) {
    const std::string language =
        flags.IsSet("lang") ? console::ToLower(flags.String("lang")) : selectLanguage();
    Echo("🔖 Language", language);
    if (!console::FindElement(LanguageCodes(), language)) {
        validateError("INVALID_LANG", "we don't support that language!");
    }
    return language;
}

}  // namespace validate
