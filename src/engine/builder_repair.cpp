#include "engine/builder_repair.h"

#include "engine/run_command.h"
#include "settings/settings.h"

namespace engine {

bool RemoveBuilder() {
    return RunCommand({"buildx", "rm", "-f", "vexa"});
}

RegistryLogout LogoutRegistry() {
    std::string host = settings::Get(settings::Key::RegistryHost);
    // A login with nothing on its input succeeds only where stored credentials still work.
    const bool ok = RunCommand({"login", host}) || RunCommand({"logout", host});
    return RegistryLogout{std::move(host), ok};
}

}  // namespace engine
