#include "engine/failures.h"

#include "console/colour.h"
#include "console/exit.h"
#include "console/output.h"
#include "console/visible.h"
#include "settings/settings.h"

namespace engine {
namespace {

// An empty detail, the default, adds no line.
void Detail(const std::string& detail) {
    if (!detail.empty()) console::Println(detail);
}

}  // namespace

void errInstallEmulators(const std::string& stage, const std::string& detail) {
    Detail(detail);
    console::Println("\n😐 Unable to install binfmt → " + console::Red(stage));
    console::PrintExitError("👉 docker run --rm --privileged " +
                            settings::Get(settings::Key::BinfmtImage) +
                            " --install amd64,arm64,arm");
}

void errEnableQemuStatic(const std::string& stage, const std::string& detail) {
    Detail(detail);
    console::Println("\n😐 Unable to install qemu-static → " + console::Red(stage));
    console::PrintExitError(
        "👉 docker run --rm --privileged multiarch/qemu-user-static --reset -p yes");
}

void CreateBuilderFailed(const std::string& name) {
    console::Println("\n😐 Unable to create builder, try running...");
    console::PrintExitError("👉 docker buildx create --use --name " + name);
}

void EngineUnasked(const Unasked& unasked) {
    console::PrintExitError("🐋 Unable to ask the Docker engine at " +
                            console::Visible(unasked.address) + " → " +
                            console::Visible(unasked.reason));
}

void EngineRefused(std::string_view line, const std::string& reason) {
    std::string text(line);
    if (!reason.empty()) text += "\n🐋 Engine → " + console::Visible(reason);
    console::PrintExitError(text);
}

void GettingLogsFailed() {
    console::Println("😲 Error getting logs!");
    console::PrintExitError("🤔 Is function running? ➜ vxcli function info");
}

}  // namespace engine
