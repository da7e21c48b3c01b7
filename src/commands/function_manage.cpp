/*
 * Lists the user's functions and changes the details or the capabilities of one. The two editing
 * commands share an order: settle the target, validate the flags, send the change to the platform,
 * and only then copy it into the config::Function() record and save that. FunctionEdit works on
 * the folder's function alone, while FunctionCapabilities can also change one named by ID, with no
 * local record to update.
 */
#include "commands/function_manage.h"

#include <string>

#include "cli/flag_names.h"
#include "commands/json_document.h"
#include "commands/listings.h"
#include "config/function_config.h"
#include "config/save_failure.h"
#include "console/exit.h"
#include "console/output.h"
#include "console/publicity.h"
#include "platform/function_api.h"
#include "validate/identifiers.h"
#include "validate/numbers.h"
#include "validate/session.h"
#include "validate/text_fields.h"

namespace commands {

void FunctionList(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    validate::IsLoginValid(validate::Renew::Yes);
    console::Println("👷 Obtaining information...");
    const platform::ListReply list = platform::ListFunctions();
    // Returning here keeps the listing and the closing invitation out of the JSON output. The
    // texts named are the fields taken from each entry.
    if (form == Form::Json) return PrintJson(ListJson(list, {.texts = {"id", "name"}}));
    ShowFunctions(list);
    console::CreateNewFunction();
}

void FunctionEdit(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    config::FunctionConfig& function = config::Function();
    // Loaded before the session check, unlike in the other commands here, because the record's
    // Register field decides whether the session is renewed.
    function.Load();
    // A function that was never registered is edited locally only, so no token is needed.
    validate::IsLoginValid(function.Register ? validate::Renew::Yes : validate::Renew::No);
    console::Println("👷 Validating inputs...");
    const std::string name = validate::IsNameValid(flags);
    const std::string description = validate::IsDescriptionValid(flags);
    const int64_t timeout = validate::IsTimeoutValid(flags, validate::Defaults::None);
    platform::EditFunction(name, description, timeout);

    console::Println("💾 Saving configuration...");
    function.Name = name;
    function.Description = description;
    function.Capabilities.Timeout = timeout;
    // The platform call has already been made by now, so a failed save cannot pass quietly: the
    // file would still hold the old name, description and timeout.
    if (!function.Save()) console::PrintExitError(config::FunctionSaveFailed());
    console::Println("🥼 Function edited successfully!");
    if (form == Form::Json) PrintJson(FunctionJson(function));
}

void FunctionCapabilities(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    validate::IsLoginValid(validate::Renew::Yes);
    console::Println("👷 Validating inputs...");
    config::FunctionConfig& function = config::Function();
    // A record in the folder decides the target, and --id is read only when there is none.
    // FunctionDelete chooses the other way round.
    const bool local = config::FunctionFileExists();
    std::string id;
    if (local) {
        function.Load();
        id = function.ID;
    } else {
        id = validate::IsIDValid(flags);
    }

    config::FunctionConfig::CapabilitiesRecord settings;
    settings.Timeout = validate::IsTimeoutValid(flags, validate::Defaults::None);
    settings.CPUCount = validate::IsCPUValid(flags, validate::Defaults::None);
    settings.MemSize = validate::IsMemoryValid(flags, validate::Defaults::None);
    // The starting value comes from the record, or is true without one, and an explicit flag then
    // replaces it. A recorded false stays false when the flag is left out and becomes true when it
    // is given as true.
    settings.Privileged = local ? function.Capabilities.Privileged : true;
    if (flags.IsSet(cli::flag::kPrivileged))
        settings.Privileged = flags.Boolean(cli::flag::kPrivileged);
    // Settled in the same two steps as Privileged, except that without a record it starts as
    // false.
    settings.SelfHosted = local ? function.Capabilities.SelfHosted : false;
    if (flags.IsSet(cli::flag::kSelfHosted))
        settings.SelfHosted = flags.Boolean(cli::flag::kSelfHosted);
    // Sync is not carried over from the record: leaving the flag out switches it off.
    settings.Sync = flags.Boolean(cli::flag::kSync);
    platform::EditCapabilities(id, settings);

    if (local) {
        console::Println("💾 Saving configuration...");
        // The network latency is the platform's to measure: the record keeps its own.
        settings.NetworkLatency = function.Capabilities.NetworkLatency;
        // Replaces the whole capabilities record, so a field that is not filled in `settings`
        // beforehand loses its recorded value.
        function.Capabilities = settings;
        if (!function.Save()) console::PrintExitError(config::FunctionSaveFailed());
    }
    console::Println("🪧 Capabilities edited successfully!");
    if (form == Form::Json) {
        // recordSaved can simply repeat `local`: a save that failed has already ended the command.
        PrintJson({{"id", id},
                   {"capabilities", CapabilitiesJson(settings, CapabilityKeys::Sent)},
                   {"recordSaved", local}});
    }
}

}  // namespace commands
