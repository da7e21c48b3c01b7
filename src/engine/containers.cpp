#include "engine/containers.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "console/exit.h"
#include "engine/api.h"
#include "engine/client.h"
#include "engine/failures.h"
#include "util/split.h"

namespace engine {
namespace {

// Writes all of `piece` to `fd`; false when the reader has gone.
bool WriteAll(int fd, std::string_view piece) {
    while (!piece.empty()) {
        const ssize_t done = write(fd, piece.data(), piece.size());
        // A signal may interrupt the write before any byte is taken, so the same piece is tried
        // again.
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        // A write may take only part of the piece: if 4 of 10 bytes went out, the next round sends
        // the remaining 6.
        piece.remove_prefix(static_cast<size_t>(done));
    }
    return true;
}

// A failed request, an empty list and an entry without a text ID all give "", so callers test for
// one value only.
std::string FirstId(const std::optional<nlohmann::json>& list) {
    if (!list || list->empty()) return "";
    const nlohmann::json& first = list->front();
    if (!first.is_object() || !first.contains("Id") || !first["Id"].is_string()) return "";
    return first["Id"].get<std::string>();
}

// The public port of a listed container's first port entry; 0 when it has none.
int64_t FirstPublicPort(const nlohmann::json& container) {
    const auto ports = container.find("Ports");
    if (ports == container.end() || !ports->is_array() || ports->empty()) return 0;
    const nlohmann::json& first = ports->front();
    if (!first.is_object()) return 0;
    const auto port = first.find("PublicPort");
    return port != first.end() && port->is_number_integer() ? port->get<int64_t>() : 0;
}

}  // namespace

std::string ContainerName(const std::string& id, const std::string& name,
                          const std::string& language) {
    return "vx-" + id + "-" + name + "-" + language;
}

nlohmann::json ContainerBody(const RunSettings& settings) {
    const std::string port = std::to_string(settings.port);
    const std::string timeout = std::to_string(settings.timeout);
    return {
        {"Image", settings.image},
        {"Env", {"write_timeout=" + timeout, "exec_timeout=" + timeout}},
        {"ExposedPorts", {{"8080/tcp", nlohmann::json::object()}}},
        {"HostConfig",
         // Loopback alone: a function under development is not offered to the whole network.
         {{"PortBindings", {{"8080/tcp", {{{"HostIp", "127.0.0.1"}, {"HostPort", port}}}}}},
          {"AutoRemove", true},
          {"Memory", settings.memory_mb * 1048576},
          {"CpusetCpus", "0-" + std::to_string(settings.cpu_count - 1)}}},
    };
}

std::string Setup(const RunSettings& settings) {
    static constexpr std::string_view kFailed =
        "😲 Error running container, please check parameters!";
    Client client = Open();
    const api::Created created =
        api::CreateContainer(client, settings.container_name, ContainerBody(settings));
    if (created.id.empty()) EngineRefused(kFailed, created.error);
    if (!api::StartContainer(client, created.id)) {
        const std::string reason = client.Failure().reason;
        // Never started, it would not remove itself, and its name would refuse the next start.
        api::RemoveContainer(client, created.id);
        EngineRefused(kFailed, reason);
    }
    return created.id;
}

bool StopContainer(const std::string& name, EngineNeeded needed,
                   const std::function<void(Removal)>& report) {
    std::string id;
    {
        Client client = Open();
        const auto list = api::ListContainers(client, {{"name", {name}}}, 1);
        if (!list && needed == EngineNeeded::Yes) EngineUnasked(client.Failure());
        id = FirstId(list);
    }
    if (id.empty()) {
        report(Removal::NoneFound);
        return false;
    }
    report(Removal::Stopping);
    Client client = Open();
    api::RemoveContainer(client, id);
    report(Removal::Stopped);
    return true;
}

bool PublishesPort(const nlohmann::json& containers, int64_t port) {
    if (!containers.is_array()) return false;
    for (const nlohmann::json& container : containers) {
        if (!container.is_object()) continue;
        const auto ports = container.find("Ports");
        if (ports == container.end() || !ports->is_array()) continue;
        for (const nlohmann::json& entry : *ports) {
            if (!entry.is_object()) continue;
            const auto public_port = entry.find("PublicPort");
            if (public_port != entry.end() && public_port->is_number_integer() &&
                public_port->get<int64_t>() == port) {
                return true;
            }
        }
    }
    return false;
}

void CheckPort(int64_t port) {
    Client client = Open();
    auto list = api::ListContainers(client, {{"publish", {std::to_string(port)}}}, 1);
    // Engines that refuse the publish filter (Podman) are asked for every running container,
    // and their published ports are compared here.
    const bool in_use = list ? !list->empty() : [&] {
        const auto all = api::ListContainers(client, {}, 0);
        return all && PublishesPort(*all, port);
    }();
    if (in_use)
        console::PrintExitError("🧭 Port " + std::to_string(port) + " is already in use!");
}

void CleanImage(const std::string& image) {
    Client client = Open();
    const std::string id = FirstId(api::ListImages(client, {{"reference", {image}}}));
    // The reference is resolved to an ID first, and with no match no removal is requested.
    if (!id.empty()) api::RemoveImage(client, id);
}

void DisplayLogs(const std::string& container, const std::function<void()>& on_first) {
    Client client = Open();
    bool announced = false;
    const auto announce = [&] {
        if (announced) return;
        announced = true;
        on_first();
    };
    const api::StreamResult result = api::FollowLogs(
        client, container,
        [&](StreamKind kind, std::string_view piece) {
            announce();
            return WriteAll(kind == StreamKind::Stderr ? STDERR_FILENO : STDOUT_FILENO, piece);
        },
        announce);
    if (result == api::StreamResult::Refused) {
        // A container the engine does not know is the usual case of a function not running.
        if (client.Failure().status == 404) GettingLogsFailed();
        EngineUnasked(client.Failure());
    }
    announce();
}

RunningCheck IsRunning(const std::string& name) {
    Client client = Open();
    const api::Inspected inspected = api::InspectContainer(client, name);
    if (inspected.presence == api::Presence::Unknown) return {false, client.Failure()};
    if (inspected.presence == api::Presence::Missing) return {false, std::nullopt};
    const nlohmann::json& container = *inspected.container;
    const auto state = container.find("State");
    if (state == container.end() || !state->is_object()) return {false, std::nullopt};
    const auto running = state->find("Running");
    return {running != state->end() && running->is_boolean() && running->get<bool>(), std::nullopt};
}

RunningFunctions ListContainers() {
    Client client = Open();
    const auto list = api::ListContainers(client, {{"name", {"vx-"}}}, 0);
    RunningFunctions running;
    if (!list) {
        running.unasked = client.Failure();
        return running;
    }
    running.listed = list->size();
    int64_t count = 0;
    for (const nlohmann::json& container : *list) {
        ++count;
        if (!container.is_object()) continue;
        const auto names = container.find("Names");
        if (names == container.end() || !names->is_array() || names->empty() ||
            !names->front().is_string()) {
            continue;
        }
        std::vector<std::string> parts =
            util::Split(names->front().get_ref<const std::string&>(), '-');
        if (parts.size() <= 3) continue;
        running.functions.push_back(RunningFunction{count, std::move(parts[1]), std::move(parts[2]),
                                                    std::move(parts[3]),
                                                    FirstPublicPort(container)});
    }
    return running;
}

}  // namespace engine
