#include "commands/update.h"

#include "cli/flag_names.h"
#include "commands/json_document.h"
#include "config/global_config.h"
#include "console/output.h"
#include "release/version_check.h"
#include "settings/settings.h"
#include "validate/release_version.h"

namespace commands {

// Works signed out and leaves the configuration as it is: the check needs no account.
void Update(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    console::Println("🔍 Checking latest version...");
    release::UpdateFlags update;
    update.version = validate::IsVersionFlagValid(flags);
    update.force = flags.Boolean(cli::flag::kForce) ? release::Force::Yes : release::Force::No;
    const std::string& current = config::Global().Version;
    const release::VersionCheck check = release::CheckVersion(update, current);
    const std::string website = settings::Get(settings::Key::WebsiteUrl);
    if (form == Form::Json) {
        PrintJson({{"version", current},
                   {"latest", check.latest},
                   {"updateOffered", check.update_offered},
                   {"website", check.update_offered ? nlohmann::json(website) : nullptr}});
        return;
    }
    if (!check.update_offered) {
        console::Println("🎉 Your version is up to date!");
        return;
    }
    console::Println("📻 Your version is not updated");
    console::Println("🙂 Get latest version from our website");
    console::Println("🔗 " + website);
}

}  // namespace commands
