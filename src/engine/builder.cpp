#include "engine/builder.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "config/global_config.h"
#include "console/exit.h"
#include "engine/api.h"
#include "engine/client.h"
#include "engine/containers.h"
#include "engine/failures.h"
#include "engine/run_command.h"
#include "settings/settings.h"

namespace engine {
namespace {

const std::string kQemuImage = "multiarch/qemu-user-static";

struct Utility {
    std::string image;
    std::string container_name;
    std::vector<std::string> command;
    bool print_create_error;
    void (*report)(const std::string& stage, const std::string& detail);
};

void RunUtility(const Utility& utility) {
    Client client = Open();
    if (!api::PullImage(client, utility.image)) utility.report("CTR_PULLING", "");
    // Removed here once it has ended, not by the engine: a container that removes itself can be
    // gone before the wait for it is taken, and some engines then fail the wait.
    const nlohmann::json body = {
        {"Image", utility.image},
        {"Cmd", utility.command},
        {"HostConfig", {{"AutoRemove", false}, {"Privileged", true}}},
    };
    // A container left by an earlier run would refuse every later create under its name.
    api::RemoveContainer(client, utility.container_name);
    const api::Created created = api::CreateContainer(client, utility.container_name, body);
    if (created.id.empty()) {
        utility.report("CTR_CREATE", utility.print_create_error ? created.error : "");
    }
    const char* stage = nullptr;
    if (!api::StartContainer(client, created.id)) {
        stage = "CTR_START";
    } else if (!api::WaitContainer(client, created.id)) {
        stage = "CTR_WAIT";
    }
    api::RemoveContainer(client, created.id);
    if (stage != nullptr) utility.report(stage, "");
}

void DockerAnswered(bool works) {
    if (!works) console::PrintExitError("🐋 Please ensure Docker is installed and running...");
}

void BuilderAnswered(bool exists) {
    if (exists) return;
    const std::string name(kBuilderName);
    if (RunCommand({"buildx", "create", "--use", "--name", name})) return;
    CreateBuilderFailed(name);
}

}  // namespace

void DockerWorks() {
    DockerAnswered(RunCommand({"version"}));
}

void CreateBuilder() {
    BuilderAnswered(RunCommand({"buildx", "inspect", std::string(kBuilderName)}));
}

BuilderQuestions AskBuilder() {
    return {StartCommand({"version"}),
            StartCommand({"buildx", "inspect", std::string(kBuilderName)})};
}

void DockerWorks(const BuilderQuestions& asked) {
    DockerAnswered(WaitChild(asked.version) == 0);
}

void CreateBuilder(const BuilderQuestions& asked) {
    BuilderAnswered(WaitChild(asked.inspect) == 0);
}

void InstallEmulators() {
    const std::string image = settings::Get(settings::Key::BinfmtImage);
    RunUtility({image, "binfmt", {"--install", "amd64,arm64,arm"}, true, &errInstallEmulators});
    CleanImage(image);
}

void EnableQemuStatic() {
    RunUtility(
        {kQemuImage, "qemu-user-static", {"--reset", "-p", "yes"}, false, &errEnableQemuStatic});
    CleanImage(kQemuImage);
}

bool EmulatorsWanted() {
    const char* builder = std::getenv("BUILDER");
    // The null test has to come first, because a std::string cannot be built from a null pointer.
    const bool skip =
        builder != nullptr && std::string(builder) == settings::Get(settings::Key::BuilderSkip);
    return !skip && !config::Global().Emulator;
}

void StopBuilder() {
    WaitChild(StartStoppingBuilder());
}

Child StartStoppingBuilder() {
    return StartCommand({"buildx", "stop", std::string(kBuilderName)});
}

}  // namespace engine
