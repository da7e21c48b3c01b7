#include "engine/container_swap.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "console/output.h"
#include "engine/api.h"
#include "engine/client.h"

namespace engine {
namespace {

std::string IdOf(const std::optional<nlohmann::json>& object) {
    if (!object || !object->is_object()) return "";
    const auto id = object->find("Id");
    return id != object->end() && id->is_string() ? id->get<std::string>() : "";
}

bool WriteAll(int fd, std::string_view piece) {
    while (!piece.empty()) {
        const ssize_t done = write(fd, piece.data(), piece.size());
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        piece.remove_prefix(static_cast<size_t>(done));
    }
    return true;
}

}  // namespace

std::string ContainerId(const std::string& name) {
    Client client = Open();
    return IdOf(api::InspectContainer(client, name));
}

Swapped ReplaceContainer(const RunSettings& settings) {
    Client client = Open();
    // The old one goes first: both cannot publish the same port. Removal is forced, so the
    // name is free as soon as the engine answers.
    const std::string old = IdOf(api::InspectContainer(client, settings.container_name));
    if (!old.empty()) api::RemoveContainer(client, old);
    const api::Created created =
        api::CreateContainer(client, settings.container_name, ContainerBody(settings));
    if (created.id.empty()) return {"", created.error};
    if (!api::StartContainer(client, created.id)) {
        api::RemoveContainer(client, created.id);
        return {"", "the container did not start"};
    }
    return {created.id, ""};
}

std::string ImageId(const std::string& reference) {
    Client client = Open();
    const auto list = api::ListImages(client, {{"reference", {reference}}});
    if (!list || list->empty()) return "";
    return IdOf(list->front());
}

void RemoveImageById(const std::string& id) {
    if (id.empty()) return;
    Client client = Open();
    api::RemoveImage(client, id);
}

LogRelay::LogRelay() : thread_([this] { Run(); }) {}

LogRelay::~LogRelay() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void LogRelay::Follow(const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        next_ = id;
    }
    changed_.notify_all();
}

void LogRelay::Run() {
    bool announced = false;
    std::string followed;
    for (;;) {
        std::string id;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || (!next_.empty() && next_ != followed); });
            if (stopping_) return;
            id = followed = next_;
        }
        Client client = Open();
        api::FollowLogs(
            client, id,
            [](StreamKind kind, std::string_view piece) {
                return WriteAll(kind == StreamKind::Stderr ? STDERR_FILENO : STDOUT_FILENO, piece);
            },
            [&] {
                if (announced) return;
                announced = true;
                console::Println("📝 Logs → will appear here 👇");
                std::fflush(stdout);
            },
            api::LogsFrom::Start);
    }
}

}  // namespace engine
