#include "engine/containers.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "console/exit.h"
#include "console/output.h"
#include "console/visible.h"
#include "engine/api.h"
#include "engine/client.h"
#include "engine/ctrl_c.h"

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

std::vector<std::string> SplitDashes(std::string_view text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t dash = text.find('-', start);
        parts.emplace_back(text.substr(
            start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) return parts;
        start = dash + 1;
    }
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

void Setup(const RunSettings& settings) {
    std::string id;
    {
        Client client = Open();
        const api::Created created =
            api::CreateContainer(client, settings.container_name, ContainerBody(settings));
        if (created.id.empty() || !api::StartContainer(client, created.id)) {
            console::PrintExitError("😲 Error running container, please check parameters!");
        }
        id = created.id;
    }
    console::Println("🔗 Running → http://localhost:" + std::to_string(settings.port));
    if (settings.follow == FollowLogs::No) return;

    const std::unique_ptr<CtrlCHandler> handler = handleCtrlC(settings.container_name);
    DisplayLogs(id);
    handler->Settle();
}

void CheckExists(const std::string& name) {
    Client client = Open();
    const std::string id = FirstId(api::ListContainers(client, {{"name", {name}}}, 1));
    if (id.empty()) {
        console::Println("📍 No container for function running!");
        return;
    }
    console::Println("✋ Stopping existing container...");
    std::fflush(stdout);
    api::RemoveContainer(client, id);
    console::Println("😎 Function successfully stopped!");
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

void DisplayLogs(const std::string& container) {
    Client client = Open();
    bool announced = false;
    const auto announce = [&] {
        if (announced) return;
        announced = true;
        console::Println("📝 Logs → will appear here 👇");
        std::fflush(stdout);
    };
    const api::StreamResult result = api::FollowLogs(
        client, container,
        [&](StreamKind kind, std::string_view piece) {
            announce();
            return WriteAll(kind == StreamKind::Stderr ? STDERR_FILENO : STDOUT_FILENO, piece);
        },
        announce);
    if (result == api::StreamResult::Refused) {
        console::Println("😲 Error getting logs!");
        console::PrintExitError("🤔 Is function running? ➜ vxcli function info");
    }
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

void ListContainers() {
    Client client = Open();
    const auto list = api::ListContainers(client, {{"name", {"vx-"}}}, 0);
    if (!list || list->empty()) {
        console::Println("🧐 You don't have any function running!");
        return;
    }
    console::Println("🔍 List of active functions:");
    int count = 0;
    for (const nlohmann::json& container : *list) {
        ++count;
        if (!container.is_object()) continue;
        const auto names = container.find("Names");
        if (names == container.end() || !names->is_array() || names->empty() ||
            !names->front().is_string()) {
            continue;
        }
        const std::vector<std::string> parts = SplitDashes(names->front().get<std::string>());
        if (parts.size() <= 3) continue;
        console::Println("👔 " + std::to_string(count) + " | 📌 ID → " + console::Visible(parts[1]) +
                         " | 🌱 Name → " + console::Visible(parts[2]) + " | 🔆 Language → " +
                         console::Visible(parts[3]) + " | 🧭 Port → " +
                         std::to_string(FirstPublicPort(container)));
    }
}

}  // namespace engine
