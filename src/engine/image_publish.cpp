#include "engine/image_publish.h"

#include <sys/stat.h>

#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "config/function_config.h"
#include "config/global_config.h"
#include "console/colour.h"
#include "console/output.h"
#include "engine/api.h"
#include "engine/builder.h"
#include "engine/client.h"
#include "util/trim.h"

namespace engine {
namespace {

// The publisher reports one line; anything far longer is not a reason worth showing whole.
constexpr size_t kMaxReason = 64 * 1024;

}  // namespace

// "amd64,arm," loses its last comma and becomes "linux/amd64,linux/arm/v7": arm alone is given a
// variant, other names are only prefixed.
std::string getPlatforms(const std::string& architectures) {
    std::string list = architectures;
    if (!list.empty() && list.back() == ',') list.pop_back();
    std::string platforms;
    size_t start = 0;
    // The last name has no comma after it, so its end is set to the list's size; start then
    // becomes size + 1 and the loop ends.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string name = list.substr(start, comma - start);
        std::string platform = "linux/" + name;
        if (name == "arm") platform = "linux/arm/v7";
        if (!platforms.empty()) platforms += ',';
        platforms += platform;
        start = comma + 1;
    }
    return platforms;
}

BuildOutcome ExportMultiArchBuild(const std::string& tag, const std::string& architectures,
                                  const std::string& build_dir, const StepReport& report) {
    const std::string image = config::Global().Registry + "/" + config::Function().ID + ":" + tag;
    const std::string platforms = getPlatforms(architectures);
    const std::string archive = build_dir + "/oci.tar";
    // The builder is named for the reason NormalBuild names it; buildx's default docker-driver
    // builder cannot export a multi-platform OCI archive at all.
    BuildOutcome outcome =
        runCommand({"buildx", "build", "--builder", std::string(kBuilderName), "--platform",
                    platforms, "--tag", image, "--output", "type=oci,dest=" + archive, build_dir},
                   platforms, report);
    if (!outcome.success) return outcome;
    struct stat status;
    if (stat(archive.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        // The builder said yes but left nothing to push: that is a failed build too.
        outcome.success = false;
        return outcome;
    }
    outcome.archive_bytes = static_cast<uint64_t>(status.st_size);
    return outcome;
}

std::optional<std::string> PushImage(const std::string& tag, const std::string& build_dir) {
    const config::GlobalConfig& global = config::Global();
    Client client = Open();
    if (!api::PullImage(client, kPublisherImage)) return "CTR_PULLING";

    const nlohmann::json body = {
        {"Image", kPublisherImage},
        {"Cmd",
         {"--id", config::Function().ID, "--tag", tag, "--registry", global.Registry, "--token",
          global.AccessToken.Token}},
        {"AttachStderr", true},
        {"HostConfig",
         // Removed here once waited for: a container that removes itself can be gone before the
         // wait is taken.
         {{"AutoRemove", false},
          {"Privileged", true},
          {"NetworkMode", "host"},
          {"Mounts",
           {{{"Type", "bind"},
             {"Source", build_dir + "/oci.tar"},
             {"Target", "/tmp/oci.tar"},
             {"ReadOnly", true}}}}}},
    };
    const api::Created created = api::CreateContainer(client, "", body);
    if (created.id.empty()) return "CTR_CREATE";

    // Attached before the start, so that a publisher failing at once is still heard.
    std::string reason;
    api::StreamResult attach = api::StreamResult::Refused;
    std::promise<void> attached;
    std::future<void> ready = attached.get_future();
    std::thread reader([&] {
        Client stream_client = Open();
        bool signalled = false;
        auto signal = [&] {
            if (!signalled) attached.set_value();
            signalled = true;
        };
        attach = api::AttachStderr(
            stream_client, created.id,
            [&](StreamKind kind, std::string_view piece) {
                if (kind == StreamKind::Stderr && reason.size() < kMaxReason) {
                    reason.append(piece.substr(0, kMaxReason - reason.size()));
                }
                return true;
            },
            signal);
        signal();
    });
    ready.wait();

    std::optional<std::string> failure;
    std::optional<int64_t> status;
    if (!api::StartContainer(client, created.id)) {
        failure = "CTR_START";
    } else if (!(status = api::WaitContainer(client, created.id))) {
        failure = "CTR_WAIT";
    }
    // Ends the attachment too, when the container never started.
    api::RemoveContainer(client, created.id);
    reader.join();
    if (failure) return failure;
    if (*status == 0) return std::nullopt;
    const std::string text(util::Trim(reason));
    if (attach != api::StreamResult::Ended || text.empty()) return std::string("FAIL");
    return text;
}

}  // namespace engine
