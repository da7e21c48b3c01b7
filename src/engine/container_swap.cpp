#include "engine/container_swap.h"

#include <unistd.h>

#include <chrono>
#include <future>
#include <string_view>
#include <utility>

#include "engine/api.h"
#include "engine/client.h"
#include "util/write_all.h"

namespace engine {
namespace {

std::string IdOf(const std::optional<nlohmann::json>& object) {
    if (!object || !object->is_object()) return "";
    const auto id = object->find("Id");
    return id != object->end() && id->is_string() ? id->get<std::string>() : "";
}

// The container called exactly `name`. Looked up by name rather than through the list's name
// filter, which matches any part of a name, and against "/NAME" on one engine but "NAME" on
// another.
std::string IdByName(Client& client, const std::string& name) {
    const api::Inspected inspected = api::InspectContainer(client, name);
    return inspected.presence == api::Presence::Found ? IdOf(inspected.container) : "";
}

}  // namespace

Swapped ReplaceContainer(const RunSettings& settings) {
    Client client = Open();
    const std::string old = IdByName(client, settings.container_name);
    // The old version hands its name over at once, so that the new one is made while the old
    // one stops; it must have stopped before the new one starts, as both publish one port. Once
    // stopped, the engine removes it by itself (AutoRemove) while the new one runs.
    std::future<void> stopped;
    if (!old.empty()) {
        if (api::RenameContainer(client, old,
                                 settings.container_name + "-replaced-" + old.substr(0, 12))) {
            stopped = std::async(std::launch::async, [old] {
                Client own = Open();
                if (!api::StopContainer(own, old, 0)) api::RemoveContainer(own, old);
            });
        } else {
            api::RemoveContainer(client, old);
        }
    }
    const api::Created created =
        api::CreateContainer(client, settings.container_name, ContainerBody(settings));
    if (stopped.valid()) stopped.wait();
    if (created.id.empty()) return {"", created.error};
    // A stopped container may still hold its port for a moment on some engines.
    bool started = api::StartContainer(client, created.id);
    for (int attempt = 0; !started && !old.empty() && attempt < 20; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        started = api::StartContainer(client, created.id);
    }
    if (!started) {
        std::string reason = client.Failure().reason;
        api::RemoveContainer(client, created.id);
        return {"", reason.empty() ? "the container did not start" : std::move(reason)};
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

LogRelay::LogRelay(std::function<void()> on_first)
    : on_first_(std::move(on_first)), thread_([this] { Run(); }) {}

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
                return util::WriteAll(kind == StreamKind::Stderr ? STDERR_FILENO : STDOUT_FILENO,
                                      piece);
            },
            [&] {
                if (announced) return;
                announced = true;
                on_first_();
            },
            api::LogsFrom::Start);
    }
}

}  // namespace engine
