#include "commands/fix.h"

#include "console/output.h"
#include "engine/builder.h"
#include "engine/builder_repair.h"
#include "validate/session.h"

namespace commands {

void Fix(const cli::Context&) {
    validate::IsLoginValid(validate::Renew::No);
    console::Println("👷 Making repairs, please wait...");
    engine::RemoveBuilder();
    engine::CreateBuilder();
    engine::LogoutRegistry();
    engine::InstallEmulators();
    engine::EnableQemuStatic();
    console::Println("💚 Repairs made successfully!");
}

}  // namespace commands
