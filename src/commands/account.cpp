/*
 * Carries out signing in, signing out, showing the account and switching environment. The actions
 * share the configuration behind config::Global(): they pick the output form, validate, change or
 * read that state, and print JSON as the last step when it was asked for. A refused check or
 * failed save ends the process on the way, so the closing lines appear only after the work has
 * succeeded.
 */
#include "commands/account.h"

#include <algorithm>

#include "cli/flag_names.h"
#include "commands/json_document.h"
#include "config/global_config.h"
#include "config/save_failure.h"
#include "console/exit.h"
#include "console/output.h"
#include "console/publicity.h"
#include "console/visible.h"
#include "platform/auth.h"
#include "platform/http_error.h"
#include "settings/settings.h"
#include "validate/api_key.h"
#include "validate/session.h"

namespace commands {

// An expiry at noon on 31 January of a common year becomes 31 February, which rolls to 3 March, so
// the limit is 10:00 that day. A December expiry leaves the month one past the year's last, and
// FromCivilUtc has to carry it. The limit itself still counts as valid.
bool LoginStillValid(config::Instant expiry, config::Instant now) {
    config::Civil civil = config::ToCivilUtc(expiry);
    civil.month += 1;  // a day missing in the next month rolls over into the one after
    const config::Instant limit = config::AddSeconds(config::FromCivilUtc(civil), -2 * 3600);
    return !(now > expiry) || !(now > limit);
}

std::string ShownServer(std::string_view url) {
    const size_t scheme = url.find("://");
    const size_t authority = scheme == std::string_view::npos ? 0 : scheme + 3;
    const size_t end = std::min(url.find_first_of("/?#", authority), url.size());
    // The search stays inside the authority, so an '@' in the path survives, and takes the last
    // '@', so a password containing one is removed whole. For "u:p@host/a@b" the authority ends at
    // 8, the '@' is at 3, and erasing 4 characters leaves "host/a@b".
    const size_t at = url.substr(authority, end - authority).rfind('@');
    std::string shown(url);
    if (at != std::string_view::npos) shown.erase(authority, at + 1);
    return shown;
}

namespace {

// The signed-in account, as `info` shows it.
nlohmann::json AccountJson() {
    const config::GlobalConfig& global = config::Global();
    return {{"id", global.User.ID},
            {"email", global.User.Email},
            {"server", ShownServer(global.Server)}};
}

}  // namespace

void Login(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    // Checked before a key is asked for. A token that expired a week ago is still refused here, so
    // changing account goes through logout first.
    if (LoginStillValid(config::Global().AccessToken.Expiry, config::Now())) {
        console::Println("🤐 Your login is still valid!");
        console::Println("🤔 Do you want to change account?");
        console::PrintExitError("👉 Use 'vxcli logout'");
    }
    const std::string key = validate::IsAPIKeyValid(flags);
    console::Println("📡 Obtaining information...");
    platform::TryLogin(key);
    // Refused in either form: the session would be saved without its user.
    if (!platform::GetUserInfo()) platform::UnreadableReply();
    console::Println("🔓 Verified credentials, activating system...");
    console::Println("🤠 Vexa activated successfully!");
    // AccountJson reads the global configuration, so it has to wait until the sign-in and the user
    // request are done.
    if (form == Form::Json) PrintJson(AccountJson());
}

void Logout(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    // The quiet path skips the login check and the confirmation, so it does not depend on a
    // session that still passes validation.
    if (flags.Boolean(cli::flag::kQuiet)) {
        if (!config::Global().DeleteSession()) console::PrintExitError(config::SaveFailed());
        console::Println("👍 You are now logged out, see you soon 😎");
        if (form == Form::Json) PrintJson({{"signedIn", false}});
        return;
    }
    validate::IsLoginValid(validate::Renew::No);
    console::Println("😔 Are you sure about logout?");
    // --yes skips the wait for an answer, though the question above is still printed.
    if (!flags.Boolean(cli::flag::kYes)) validate::IsConditionsAccepted();
    // A failed save must end here; going on would report a logout that was not stored.
    if (!config::Global().DeleteSession()) console::PrintExitError(config::SaveFailed());
    console::Println("👍 You are now logged out, see you soon 😎");
    console::Println("👉 Your opinion is important → " + settings::Get(settings::Key::SupportEmail));
    if (form == Form::Json) PrintJson({{"signedIn", false}});
}

void Info(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    validate::IsLoginValid(validate::Renew::No);
    const config::GlobalConfig& global = config::Global();
    // JSON takes the values as stored, while the text lines below pass them through
    // console::Visible first.
    if (form == Form::Json) return PrintJson(AccountJson());
    console::Println("📌 ID → " + console::Visible(global.User.ID));
    console::Println("🙍 Account → " + console::Visible(global.User.Email));
    console::Println("👔 Server → " + console::Visible(ShownServer(global.Server)));
    console::NeedOtherInfo();
}

void Env(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    console::Println("👷 Validating inputs...");
    validate::IsEnvironmentValid(flags);
    // Also saves the new Server and Registry.
    config::GlobalConfig& global = config::Global();
    // Changing the environment also drops the session, so the user has to log in again. This must
    // follow the validation, or rejected input would cost the user the current login.
    if (!global.DeleteSession()) console::PrintExitError(config::SaveFailed());
    console::Println("🤫 Environment changed successfully!");
    if (form == Form::Json) {
        PrintJson({{"server", ShownServer(global.Server)}, {"registry", global.Registry}});
    }
}

}  // namespace commands
