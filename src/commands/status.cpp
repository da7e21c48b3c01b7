#include "commands/status.h"

#include "commands/json_document.h"
#include "commands/listings.h"
#include "console/output.h"
#include "console/publicity.h"
#include "engine/containers.h"
#include "engine/failures.h"
#include "validate/session.h"

namespace commands {

void Status(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    validate::IsLoginValid(validate::Renew::No);
    console::Println("👷 Obtaining information...");
    const engine::RunningFunctions running = engine::ListContainers();
    if (running.unasked) engine::EngineUnasked(*running.unasked);
    if (form == Form::Lines) {
        ShowRunning(running);
        console::CreateNewFunction();
        return;
    }
    nlohmann::json results = nlohmann::json::array();
    for (const engine::RunningFunction& function : running.functions) {
        results.push_back({{"id", function.id},
                           {"name", function.name},
                           {"lang", function.language},
                           {"port", function.port}});
    }
    PrintJson({{"totalCount", results.size()}, {"results", std::move(results)}});
}

}  // namespace commands
