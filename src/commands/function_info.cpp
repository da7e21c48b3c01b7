/*
 * Shows the current folder's function, or deletes a function chosen by folder or by ID.
 * FunctionInfo loads the record and gives it as JSON, as the bare ID or as a full listing; the
 * first and last also ask the Docker engine whether the container runs. FunctionDelete settles its
 * target, stops the local container if the target is this folder's, asks for consent, deletes on
 * the platform and then removes local files. Both share the config::Function() record, which must
 * be loaded before FunctionContainerName can build a name from it.
 */
#include "commands/function_info.h"

#include <sys/stat.h>

#include <string>

#include "cli/flag_names.h"
#include "commands/function_local.h"
#include "commands/json_document.h"
#include "commands/listings.h"
#include "config/function_config.h"
#include "config/global_config.h"
#include "console/output.h"
#include "console/text.h"
#include "console/visible.h"
#include "engine/containers.h"
#include "engine/failures.h"
#include "platform/function_api.h"
#include "validate/identifiers.h"
#include "validate/session.h"

namespace commands {
namespace {

std::string Bool(bool value) {
    return value ? "true" : "false";
}

// Looks in the working directory at the moment of the call. FunctionDelete uses it twice: before
// the deletion to choose the target, and afterwards to report whether the record is gone. Any stat
// failure counts as no file.
bool FunctionFileHere() {
    struct stat status;
    return stat(".vxfunction", &status) == 0;
}

// An owner written as an e-mail address is compared with the signed-in e-mail, any other with
// the signed-in user's ID.
bool OwnedBySignedInUser(const std::string& owner) {
    const config::GlobalConfig& global = config::Global();
    return owner.find('@') != std::string::npos ? owner == global.User.Email
                                                : owner == global.User.ID;
}

}  // namespace

void FunctionInfo(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    // What is shown comes from the folder's record and the local engine, not from the platform, so
    // the session is not renewed.
    validate::IsLoginValid(validate::Renew::No);
    config::FunctionConfig& function = config::Function();
    function.Load();
    if (form == Form::Json) {
        nlohmann::json document = FunctionJson(function);
        document["ownedBySignedInUser"] = OwnedBySignedInUser(function.Owner);
        const engine::RunningCheck running = engine::IsRunning(FunctionContainerName());
        // Asked before any of the document is printed, so EngineUnasked is reached with no partial
        // JSON on the output. The listing below does the reverse and prints the record's lines
        // first.
        if (running.unasked) engine::EngineUnasked(*running.unasked);
        document["running"] = running.running;
        PrintJson(document);
        return;
    }
    // Only the ID is printed and the engine is not asked, so this form does not depend on Docker
    // running.
    if (flags.Boolean(cli::flag::kQuiet)) {
        console::Println(console::Visible(function.ID));
        return;
    }
    const auto& caps = function.Capabilities;
    console::Println("📌 ID → " + console::Visible(function.ID));
    console::Println("🌱 Name → " + console::Visible(function.Name));
    console::Println("📚 Description → " + console::Visible(function.Description));
    console::Println("🔆 Language → " + console::Visible(console::ToUpper(function.Language)));
    console::Println("🪧 Capabilities:");
    console::Println("┌• ⌚ Timeout → " + std::to_string(caps.Timeout) + "s");
    console::Println("├• 💻 CPU → " + std::to_string(caps.CPUCount));
    console::Println("├• 📟 Memory " + std::to_string(caps.MemSize) + " MB");
    console::Println("├• 🥷 Privileged → " + Bool(caps.Privileged));
    console::Println("├• 🧭 Self-hosted → " + Bool(caps.SelfHosted));
    console::Println("└• 🐪 Sync → " + Bool(caps.Sync));
    console::Println("👔 Owner → " + console::Visible(function.Owner) + " (" +
                     Bool(OwnedBySignedInUser(function.Owner)) + ")");
    console::Println("📡 Registered → " + Bool(function.Register));
    const engine::RunningCheck running = engine::IsRunning(FunctionContainerName());
    if (running.unasked) {
        // The record is shown whole; only whether it runs is unknown.
        console::Println("📦 Running → unknown, the Docker engine could not be asked");
        engine::EngineUnasked(*running.unasked);
    }
    console::Println("📦 Running → " + Bool(running.running));
}

void FunctionDelete(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    validate::IsLoginValid(validate::Renew::Yes);
    console::Println("👷 Verifying configuration...");
    // An explicit --id wins over the folder's record, even when both name the same function: the
    // local container, the record and the folder are then left alone.
    const bool local = FunctionFileHere() && !flags.IsSet(cli::flag::kId);
    config::FunctionConfig& function = config::Function();
    std::string id;
    if (local) {
        function.Load();
        id = function.ID;
        engine::StopContainer(FunctionContainerName(), engine::EngineNeeded::No, ShowRemoval);
    } else {
        id = validate::IsIDValid(flags);
    }
    console::Println("🚚 All related data will be deleted");
    console::Println("🚨 This action cannot be undone!");
    if (!flags.Boolean(cli::flag::kYes)) validate::IsConditionsAccepted();
    // The platform's copy goes before the local files. If this call ends the command, the record
    // with the function's ID is still in the folder for another attempt.
    platform::DeleteFunction(id);
    // --force matters only for the folder's own function; together with --id it removes no folder.
    const bool whole_folder = local && flags.Boolean(cli::flag::kForce);
    if (local) {
        function.Delete(whole_folder ? config::FunctionConfig::Force::Folder
                                     : config::FunctionConfig::Force::File);
    }
    console::Println("🔥 Function deleted successfully!");
    if (form == Form::Json) {
        // What is gone, as the file system tells it: removals report no errors.
        struct stat here;
        // A removed directory can still be the process's working directory, and on Linux stat(".")
        // then succeeds with a link count of 0. Testing only for a failed stat would report such a
        // folder as still there. Without --force the stat is skipped and the answer is false.
        const bool folder_gone = whole_folder && (stat(".", &here) != 0 || here.st_nlink == 0);
        // For a function named by --id both removal fields are false, since nothing local was
        // deleted.
        PrintJson({{"id", id},
                   {"recordRemoved", local && !FunctionFileHere()},
                   {"folderRemoved", folder_gone}});
    }
}

}  // namespace commands
