#include "commands/public_endpoint.h"

#include "cli/flag_names.h"
#include "commands/json_document.h"
#include "commands/listings.h"
#include "commands/target_function.h"
#include "console/output.h"
#include "console/visible.h"
#include "platform/endpoint.h"
#include "platform/http_error.h"
#include "validate/identifiers.h"
#include "validate/session.h"

namespace commands {

void FunctionPublic(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    validate::IsLoginValid(validate::Renew::Yes);
    console::Println("👷 Validating inputs...");
    const std::string id = TargetFunctionId(flags);
    console::Println("🚨 You must keep public endpoint safe!");
    if (!flags.Boolean(cli::flag::kYes)) validate::IsConditionsAccepted();
    const platform::CreatedId created = platform::CreatePublicEndpoint(id);
    if (form == Form::Json && !created.decoded) platform::UnreadableReply();
    const std::string& endpoint = created.id;
    const std::string url = platform::PublicUrl(endpoint);
    console::Println("🤖 Public endpoint created successfully!");
    console::Println("🔗 " + console::Visible(url));
    if (form == Form::Json) PrintJson({{"id", endpoint}, {"functionId", id}, {"url", url}});
}

void FunctionPublicList(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    validate::IsLoginValid(validate::Renew::Yes);
    const std::string id = TargetFunctionId(flags);
    console::Println("🔍 Obtaining information...");
    const platform::ListReply list = platform::ListFunctionEndpoints(id);
    if (form == Form::Lines) return ShowEndpoints(list);
    nlohmann::json document = ListJson(list, {.texts = {"id"}});
    for (nlohmann::json& item : document["results"]) {
        item["url"] = platform::PublicUrl(item["id"].get_ref<const std::string&>());
    }
    PrintJson(document);
}

void FunctionPublicDelete(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    validate::IsLoginValid(validate::Renew::Yes);
    const std::string id = validate::IsIDValid(flags);
    platform::DestroyPublicEndpoint(id);
    console::Println("🔥 Public endpoint deleted successfully!");
    if (form == Form::Json) PrintJson({{"id", id}, {"deleted", true}});
}

}  // namespace commands
