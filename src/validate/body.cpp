#include "validate/body_json.h"
#include "validate/error.h"
#include "validate/fields.h"
#include "validate/flag_or_prompt.h"

namespace validate {

std::string IsBodyValid(const cli::Context& flags) {
    constexpr std::string_view kLabel = "📚 Body";
    std::string body;
    if (flags.IsSet("body") || flags.Boolean("no-body")) {
        body = flags.String("body");
        Echo(kLabel, body);
    } else {
        body = Prompt(kLabel);
    }
    if (body.empty()) return "";
    std::optional<std::string> encoded = ReencodeBody(body);
    if (!encoded) validateError("INVALID_BODY", "body entered is invalid!");
    return *encoded;
}

}  // namespace validate
