/*
 * Ends the process on a failed check: the coded message goes out first, then a hint for the codes
 * that have one, then exit status 1.
 */
#include "validate/error.h"

#include <fmt/format.h>

#include "console/colour.h"
#include "console/exit.h"
#include "console/output.h"
#include "settings/settings.h"

namespace validate {

void validateError(std::string_view code, std::string_view message) {
    console::Println(fmt::format("\n😐 {} → {}", console::Red(code), message));
    // Codes are matched exactly; one without a branch here, such as INVALID_ID, gets no hint but
    // still reaches the exit.
    if (code == "NEEDS_LOGIN") {
        console::Println(console::Bold(fmt::format("👉 Use '{}'", console::Yellow("vxcli login"))));
    } else if (code == "INVALID_LANG") {
        console::Println(
            console::Bold(fmt::format("👉 Check '{}'", console::Yellow("vxcli fx lang"))));
    } else if (code == "INVALID_APIKEY") {
        console::Println("🔗 " + settings::Get(settings::Key::ConsoleUrl) + "/account#apikey");
    }
    console::Exit(1);
}

void emptyError(std::string_view value, std::string_view code, std::string_view message) {
    if (value.empty()) validateError(code, message);
}

}  // namespace validate
