/*
 * Reads a function's name and description, each from its flag with an echo or else from a prompt,
 * then applies one predicate to the result whichever way it came. A name is required, while a
 * description may be empty.
 */
#include "validate/text_fields.h"

#include "cli/flag_names.h"
#include "validate/error.h"
#include "validate/flag_or_prompt.h"

namespace validate {

bool IsAlphanumeric(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        // Spelled-out ranges do not depend on the locale, and bytes of non-ASCII letters fall
        // outside all three.
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

bool IsPrintableDescription(std::string_view text) {
    if (text.size() > 256) return false;
    for (const char c : text) {
        // Bytes from 0x80 up are refused whether char is signed (negative, below space) or
        // unsigned (above tilde). Tabs and line feeds lie below space.
        if (c < ' ' || c > '~') return false;
    }
    return true;
}

std::string IsNameValid(const cli::Context& flags) {
    constexpr std::string_view kLabel = "🥼 Name";
    std::string name;
    if (flags.IsSet(cli::flag::kName)) {
        name = flags.String(cli::flag::kName);
        Echo(kLabel, name);
    } else {
        name = Prompt(kLabel, cli::flag::kName);
        // Only a prompted name gets this message; an empty flag value is refused by IsAlphanumeric
        // below.
        emptyError(name, "INVALID_NAME", "you must supply a name!");
    }
    if (!IsAlphanumeric(name)) validateError("INVALID_NAME", "only support alphanum characters!");
    return name;
}

std::string IsDescriptionValid(const cli::Context& flags) {
    constexpr std::string_view kLabel = "👔 Description";
    std::string description;
    if (flags.IsSet(cli::flag::kDescription)) {
        description = flags.String(cli::flag::kDescription);
        Echo(kLabel, description);
    } else {
        description = Prompt(kLabel, cli::flag::kDescription);
    }
    if (!IsPrintableDescription(description)) {
        validateError("INVALID_DESCRIPTION", "only support printascii & 256 characters");
    }
    return description;
}

}  // namespace validate
