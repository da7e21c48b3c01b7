#include "commands/status.h"

#include "console/output.h"
#include "console/publicity.h"
#include "engine/containers.h"
#include "validate/session.h"

namespace commands {

void Status(const cli::Context&) {
    validate::IsLoginValid(validate::Renew::No);
    console::Println("👷 Obtaining information...");
    engine::ListContainers();
    console::CreateNewFunction();
}

}  // namespace commands
