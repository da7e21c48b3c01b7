/*
 * Rebuilds the build set-up in a fixed order: the old builder is removed, a new one created, the
 * registry logged out and the emulators installed again.
 */
#include "commands/fix.h"

#include "commands/build_steps.h"
#include "console/colour.h"
#include "console/output.h"
#include "engine/builder.h"
#include "engine/builder_repair.h"
#include "validate/session.h"

namespace commands {
namespace {

std::string Outcome(bool ok) {
    return ok ? console::Green("OK") : console::Red("FAIL");
}

}  // namespace

void Fix(const cli::Context&) {
    validate::IsLoginValid(validate::Renew::No);
    console::Println("👷 Making repairs, please wait...");
    // A failed removal is shown as FAIL and does not stop the repair; the registry logout below is
    // treated the same way.
    console::Println("🔩 buildx [" + Outcome(engine::RemoveBuilder()) + "]");
    engine::CreateBuilder();
    const engine::RegistryLogout logout = engine::LogoutRegistry();
    console::Println("🔩 " + logout.host + " [" + Outcome(logout.ok) + "]");
    InstallEmulators();
    EnableQemuStatic();
    console::Println("💚 Repairs made successfully!");
}

}  // namespace commands
