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
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        piece.remove_prefix(static_cast<size_t>(done));
    }
    return true;
}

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
         {{"PortBindings", {{"8080/tcp", {{{"HostIp", ""}, {"HostPort", port}}}}}},
          {"AutoRemove", true},
          {"Memory", settings.memory_mb * 1048576},
          {"CpusetCpus", "0-" + std::to_string(settings.cpu_count - 1)}}},
    };
}

std::string Setup(const RunSettings& settings) {
    Client client = Open();
    const api::Created created =
        api::CreateContainer(client, settings.container_name, ContainerBody(settings));
    if (created.id.empty() || !api::StartContainer(client, created.id)) {
        // One made but refused its start (its port taken) would hold the name: the next start
        // could not make its own, and no list of running containers shows it.
        if (!created.id.empty()) api::RemoveContainer(client, created.id);
        console::PrintExitError("😲 Error running container, please check parameters!");
    }
    return created.id;
}

std::string FindContainer(const std::string& name) {
    Client client = Open();
    return FirstId(api::ListContainers(client, {{"name", {name}}}, 1));
}

void RemoveContainer(const std::string& id) {
    Client client = Open();
    api::RemoveContainer(client, id);
}

void CheckPort(int64_t port) {
    Client client = Open();
    const auto list = api::ListContainers(client, {{"publish", {std::to_string(port)}}}, 1);
    if (list && !list->empty()) {
        console::PrintExitError("🧭 Port " + std::to_string(port) + " is already in use!");
    }
}

void CleanImage(const std::string& image) {
    Client client = Open();
    const std::string id = FirstId(api::ListImages(client, {{"reference", {image}}}));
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
    if (result == api::StreamResult::Refused) GettingLogsFailed();
    announce();
}

bool IsRunning(const std::string& name) {
    Client client = Open();
    const auto inspected = api::InspectContainer(client, name);
    if (!inspected) return false;
    const auto state = inspected->find("State");
    if (state == inspected->end() || !state->is_object()) return false;
    const auto running = state->find("Running");
    return running != state->end() && running->is_boolean() && running->get<bool>();
}

RunningFunctions ListContainers() {
    Client client = Open();
    const auto list = api::ListContainers(client, {{"name", {"vx-"}}}, 0);
    RunningFunctions running;
    if (!list) return running;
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
