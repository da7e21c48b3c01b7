#include "commands/public_endpoint.h"

#include "commands/target_function.h"
#include "console/output.h"
#include "console/visible.h"
#include "platform/endpoint.h"
#include "validate/fields.h"
#include "validate/session.h"

namespace commands {

void FunctionPublic(const cli::Context& flags) {
    validate::IsLoginValid(validate::Renew::Yes);
    console::Println("👷 Validating inputs...");
    const std::string id = TargetFunctionId(flags);
    console::Println("🚨 You must keep public endpoint safe!");
    validate::IsConditionsAccepted();
    const std::string url = platform::CreatePublicEndpoint(id);
    console::Println("🤖 Public endpoint created successfully!");
    console::Println("🔗 " + console::Visible(url));
}

void FunctionPublicList(const cli::Context& flags) {
    validate::IsLoginValid(validate::Renew::Yes);
    const std::string id = TargetFunctionId(flags);
    console::Println("🔍 Obtaining information...");
    platform::ListFunctionEndpoints(id);
}

void FunctionPublicDelete(const cli::Context& flags) {
    validate::IsLoginValid(validate::Renew::Yes);
    const std::string id = validate::IsIDValid(flags);
    platform::DestroyPublicEndpoint(id);
    console::Println("🔥 Public endpoint deleted successfully!");
}

}  // namespace commands
