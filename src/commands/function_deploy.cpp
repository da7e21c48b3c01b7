#include "commands/function_deploy.h"

#include "commands/build_copy.h"

#include <string>
#include <thread>

#include "commands/build_failure.h"
#include "commands/build_steps.h"
#include "commands/json_document.h"
#include "config/function_config.h"
#include "config/global_config.h"
#include "config/uuid.h"
#include "console/output.h"
#include "console/text.h"
#include "engine/builder.h"
#include "engine/image_publish.h"
#include "platform/function_api.h"
#include "platform/http_error.h"
#include "templates/build_folder.h"
#include "templates/copy.h"
#include "templates/folder.h"
#include "templates/function_copy.h"
#include "templates/language.h"
#include "validate/arch.h"
#include "validate/ping.h"
#include "validate/session.h"

namespace commands {
namespace {

// The last group of a fresh UUID: twelve hexadecimal digits, new on every deploy.
std::string NewImageTag() {
    const std::string uuid = config::NewUuid();
    return uuid.substr(uuid.rfind('-') + 1);
}

}  // namespace

void FunctionDeploy(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    validate::IsLoginValid(validate::Renew::Yes);
    console::Println("👷 Verifying configuration...");
    config::FunctionConfig& function = config::Function();
    function.Load();
    const std::string folder = templates::WorkingFolder();
    const std::string language = templates::GetExtension(folder);
    const std::string tag = NewImageTag();
    const validate::ArchList architectures = validate::IsArchValid(flags);
    validate::IsSameLanguage(language);
    validate::IsSameOwner();
    validate::PingCheck();

    // Refused in either form, before the record is saved: it would hold no ID, and with
    // `register` set it could never register the function again.
    if (!platform::RegisterFunction(function)) platform::UnreadableReply();
    // Saved before the folder is copied into the build: a save running beside the copy puts its
    // temporary file in the folder, which the copy may list and then not find.
    function.Save();
    {
        // Removed on every way out, a failure or an interrupt included.
        templates::BuildFolder build_folder;
        const std::string build_dir = build_folder.Path();
        CopyBuildSources(language, folder, build_dir);
        console::Println("📦 Archs: " + console::ToUpper(architectures.joined));

        SetupBuilder();
        const engine::BuildOutcome build =
            ExportMultiArchBuild(tag, architectures.joined, build_dir);
        if (!build.success) ExplainBuildFailure(build.log, build_dir);
        std::jthread stop_builder([] { engine::StopBuilder(); });

        console::Println("🚚 Pushing image to registry... [" + tag + "]");
        platform::FunctionExists(function.ID);
        if (const auto failure = engine::PushImage(tag, build_dir)) {
            errContainerStart(*failure, build_dir);
        }
        std::jthread removal([&build_folder] { build_folder.Remove(); });

        platform::RegisterImage(tag, architectures.list);
    }
    console::Println("🔥 Function successfully uploaded!");
    if (form == Form::Json) {
        nlohmann::json archs = nlohmann::json::array();
        for (const std::string& arch : architectures.list) {
            if (!arch.empty()) archs.push_back(arch);
        }
        PrintJson({{"id", function.ID},
                   {"tag", tag},
                   {"image", config::Global().Registry + "/" + function.ID + ":" + tag},
                   {"architectures", std::move(archs)}});
    }
}

}  // namespace commands
