#include "engine/builder_repair.h"

#include <string>

#include "console/colour.h"
#include "console/output.h"
#include "engine/run_command.h"
#include "settings/settings.h"

namespace engine {
namespace {

std::string Outcome(bool ok) {
    return ok ? console::Green("OK") : console::Red("FAIL");
}

}  // namespace

void RemoveBuilder() {
    const bool removed = RunCommand({"buildx", "rm", "-f", "vexa"});
    console::Println("🔩 buildx [" + Outcome(removed) + "]");
}

void LogoutRegistry() {
    const std::string host = settings::Get(settings::Key::RegistryHost);
    // A login with nothing on its input succeeds only where stored credentials still work.
    const bool ok = RunCommand({"login", host}) || RunCommand({"logout", host});
    console::Println("🔩 " + host + " [" + Outcome(ok) + "]");
}

}  // namespace engine
