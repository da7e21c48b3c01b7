#include "commands/update.h"

#include "config/global_config.h"
#include "console/output.h"
#include "release/version_check.h"
#include "settings/settings.h"
#include "validate/release_version.h"

namespace commands {

// Works signed out and leaves the configuration as it is: the check needs no account.
void Update(const cli::Context& flags) {
    console::Println("🔍 Checking latest version...");
    release::UpdateFlags update;
    update.version = validate::IsVersionFlagValid(flags);
    update.force = flags.Boolean("force") ? release::Force::Yes : release::Force::No;
    if (!release::CheckVersion(update, config::Global().Version).update_offered) {
        console::Println("🎉 Your version is up to date!");
        return;
    }
    console::Println("📻 Your version is not updated");
    console::Println("🙂 Get latest version from our website");
    console::Println("🔗 " + settings::Get(settings::Key::WebsiteUrl));
}

}  // namespace commands
