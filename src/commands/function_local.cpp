#include "commands/function_local.h"

#include "cli/flag_names.h"
#include "commands/build_copy.h"

#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "commands/build_failure.h"
#include "commands/build_steps.h"
#include "commands/function_watch.h"
#include "commands/json_document.h"
#include "commands/listings.h"
#include "config/function_config.h"
#include "console/exit.h"
#include "console/output.h"
#include "engine/build.h"
#include "engine/builder.h"
#include "engine/containers.h"
#include "engine/ctrl_c.h"
#include "engine/failures.h"
#include "templates/build_folder.h"
#include "templates/copy.h"
#include "templates/folder.h"
#include "templates/function_copy.h"
#include "templates/language.h"
#include "validate/no_checks.h"
#include "validate/numbers.h"
#include "validate/ping.h"
#include "validate/session.h"

namespace commands {
namespace {

// The last of the five groups of the function's UUID: the same tag on every start of a folder.
std::string LocalImageTag(const std::string& uuid) {
    const size_t dash = uuid.rfind('-');
    return dash == std::string::npos ? uuid : uuid.substr(dash + 1);
}

// Builds the image; a failed build removes the build directory beside the report and ends the
// process with status 1.
void BuildImage(const std::string& tag, const templates::BuildFolder& build_dir) {
    const engine::BuildOutcome outcome = NormalBuild(tag, build_dir.Path());
    if (outcome.success) return;
    ExplainBuildFailure(outcome.log, build_dir.Path());
}

// The function's output from now on, under the line that announces it.
void ShowLogs(const std::string& container) {
    engine::DisplayLogs(container, [] {
        console::Println("📝 Logs → will appear here 👇");
        std::fflush(stdout);
    });
}

std::string Address(int64_t port) {
    return "http://localhost:" + std::to_string(port);
}

// Starts the container and shows its address, once `stopping` (the builder's stop, run beside
// the start) has ended; with --logs follows its output until it ends, removing it on Ctrl+C.
// Returns the container's ID.
std::string RunContainer(const engine::RunSettings& settings, const engine::Child& stopping) {
    std::string id = engine::Setup(settings);
    engine::WaitChild(stopping);
    console::Println("🔗 Running → " + Address(settings.port));
    if (settings.follow == engine::FollowLogs::No) return id;
    const std::unique_ptr<engine::CtrlCHandler> handler =
        engine::handleCtrlC([name = settings.container_name] {
            console::Println("\n💬 Detect CTR+C!");
            engine::StopContainer(name, engine::EngineNeeded::Yes, ShowRemoval);
        });
    ShowLogs(id);
    handler->Settle();
    return id;
}

}  // namespace

std::string FunctionContainerName() {
    const config::FunctionConfig& function = config::Function();
    return engine::ContainerName(function.ID, function.Name, function.Language);
}

void FunctionStart(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    // Both keep the command going with the function's own output: no one document can hold it.
    if (form == Form::Json &&
        (flags.Boolean(cli::flag::kLogs) || flags.Boolean(cli::flag::kWatch))) {
        console::PrintExitError("🚩 --json prints one document: it cannot follow --logs or --watch");
    }
    validate::IsLoginValid(validate::Renew::No);
    console::Println("👷 Validating inputs...");
    config::FunctionConfig& function = config::Function();
    function.Load();
    engine::RunSettings run;
    run.container_name = FunctionContainerName();
    run.port = validate::IsPortValid(flags);
    const std::string working = templates::WorkingFolder();
    const std::string language = templates::GetExtension(working);
    run.timeout = validate::IsTimeoutValid(flags, validate::Defaults::Use);
    run.follow = flags.Boolean(cli::flag::kLogs) ? engine::FollowLogs::Yes : engine::FollowLogs::No;
    run.memory_mb = validate::IsMemoryValid(flags, validate::Defaults::Use);
    run.cpu_count = validate::IsCPUValid(flags, validate::Defaults::Use);
    validate::IsSameLanguage(language);
    validate::PingCheck();
    validate::IsOSArchValid(language);
    // Answered by SetupBuilder; the copy and the old container's removal go on meanwhile.
    const engine::BuilderQuestions builder = engine::AskBuilder();

    // Removed on every way out of the command, a failure or an interrupt included.
    templates::BuildFolder build_dir;
    run.image = LocalImageTag(function.UUID);
    CopyBuildSources(language, working, build_dir.Path());

    engine::StopContainer(run.container_name, engine::EngineNeeded::Yes, ShowRemoval);
    engine::CheckPort(run.port);
    {
        // The previous image of the tag is removed while the builder is checked: both wait on
        // the engine and neither needs the other. It is gone before the build makes the tag anew.
        std::future<void> cleaned =
            std::async(std::launch::async, [&run] { engine::CleanImage(run.image); });
        SetupBuilder(builder);
        cleaned.get();
    }
    BuildImage(run.image, build_dir);
    // A process, not a thread: it runs on beside the container's start, and Ctrl+C, once
    // watched for, finds no thread of this program that still takes the signal the default way.
    const engine::Child stopping = engine::StartStoppingBuilder();
    build_dir.Remove();
    if (flags.Boolean(cli::flag::kWatch)) {
        engine::WaitChild(stopping);
        WatchFunction(run, language, working);
        return;
    }
    const std::string id = RunContainer(run, stopping);
    if (form == Form::Json) {
        PrintJson({{"address", Address(run.port)},
                   {"port", run.port},
                   {"container", run.container_name},
                   {"containerId", id}});
    }
}

void FunctionLogs(const cli::Context&) {
    validate::IsLoginValid(validate::Renew::No);
    console::Println("👷 Verifying configuration...");
    config::Function().Load();
    ShowLogs(FunctionContainerName());
}

void FunctionStop(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    validate::IsLoginValid(validate::Renew::No);
    console::Println("👷 Verifying configuration...");
    config::Function().Load();
    const std::string name = FunctionContainerName();
    const bool stopped = engine::StopContainer(name, engine::EngineNeeded::Yes, ShowRemoval);
    if (form == Form::Json) PrintJson({{"container", name}, {"stopped", stopped}});
}

}  // namespace commands
