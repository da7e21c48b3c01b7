#include "commands/node.h"

#include "cli/flag_names.h"
#include "commands/json_document.h"
#include "commands/listings.h"
#include "console/output.h"
#include "platform/node.h"
#include "validate/identifiers.h"
#include "validate/node.h"
#include "validate/session.h"
#include "validate/text_fields.h"

namespace commands {

void NodeAdd(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    validate::IsLoginValid(validate::Renew::Yes);
    console::Println("👷 Validating inputs...");
    const std::string node = validate::IsNodeValid(flags);
    const std::string description = validate::IsDescriptionValid(flags);
    console::Println("⏳️ Assigning node...");
    // The validator goes by whether --external was given, the assignment by its value.
    const std::string hash = platform::AssignNode(
        node, description,
        flags.Boolean(cli::flag::kExternal) ? platform::External::Yes : platform::External::No);
    console::Println("🎉 Node assigned successfully!");
    if (form == Form::Json) PrintJson({{"hash", hash}, {"description", description}});
}

void NodeList(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    validate::IsLoginValid(validate::Renew::Yes);
    console::Println("👷 Obtaining information...");
    const platform::ListReply list = platform::ListNodes();
    if (form == Form::Lines) return ShowNodes(list);
    PrintJson(ListJson(list, {.texts = {"hash", "description"}, .booleans = {"available"}}));
}

void NodeDelete(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    validate::IsLoginValid(validate::Renew::Yes);
    const std::string hash = validate::IsHashValid(flags);
    if (!flags.Boolean(cli::flag::kYes)) validate::IsConditionsAccepted();
    platform::DeleteNode(hash);
    console::Println("🧹 Node deleted successfully!");
    if (form == Form::Json) PrintJson({{"hash", hash}, {"deleted", true}});
}

}  // namespace commands
