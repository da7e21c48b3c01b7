/*
 * Guards a command by checking the shared global and function configuration: each check returns
 * quietly when it passes and ends the process when it fails. IsLoginValid may also fetch a new
 * token, and IsEnvironmentValid writes the chosen server into the global configuration.
 */
#include "validate/session.h"

#include "cli/flag_names.h"
#include "config/function_config.h"
#include "config/global_config.h"
#include "console/exit.h"
#include "console/output.h"
#include "console/text.h"
#include "platform/auth.h"
#include "settings/settings.h"
#include "validate/error.h"

namespace validate {

void IsLoginValid(Renew renew) {
    config::GlobalConfig& global = config::Global();
    if (global.AccessToken.Token.empty()) {
        console::Println("👷 Validating config...");
        validateError("NEEDS_LOGIN", "you must be authenticated!");
    }
    if (renew == Renew::No) return;
    // A token expiring in exactly 60 seconds is renewed, one with 61 left is kept. The margin
    // keeps a token from running out just after the check.
    const config::Instant limit = config::AddSeconds(config::Now(), 60);
    if (limit < global.AccessToken.Expiry) return;
    console::Println("🔑 Obtaining accessToken...");
    platform::NewToken();
}

void IsEnvironmentValid(const cli::Context& flags) {
    if (!flags.IsSet(cli::flag::kName))
        validateError("INVALID_ENV", "you must supply a environment!");
    const std::string name = console::ToLower(flags.String(cli::flag::kName));
    std::string server;
    if (name == "locally") {
        server = "http://127.0.0.1:3100";
    } else if (name == "sandbox") {
        server = settings::Get(settings::Key::SandboxUrl);
    } else {
        // Every name besides "locally" and "sandbox" takes this branch.
        server = settings::Get(settings::Key::ApiUrl);
    }
    config::Global().Server = server;
    // Derived from the same server string, so the two fields always change together.
    config::Global().Registry = config::HostOf(server);
}

void IsConditionsAccepted() {
    constexpr std::string_view kRefused = "😲 You must accept conditions, aborting...";
    const std::string answer =
        console::ScanInput("✋ Do you wish to continue? (y/n) → ", cli::flag::kYes);
    // Only a single "y" or "Y" continues; "yes" and an empty answer both abort.
    if (console::ToLower(answer) != "y") console::PrintExitError(kRefused);
}

void IsSameOwner() {
    const std::string& owner = config::Function().Owner;
    if (owner.find('@') != std::string::npos) return;
    if (owner == config::Global().User.ID) return;
    console::PrintExitError("✋ You aren't the owner of this fx!");
}

void IsSameLanguage(const std::string& code) {
    // An exact comparison, so a difference in case counts as a language change.
    if (code == config::Function().Language) return;
    console::PrintExitError("✋ Language change is not supported!");
}

}  // namespace validate
