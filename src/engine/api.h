// The Docker Engine API requests the program makes, each on a client the calling operation
// opened. Replies are untrusted: a reply that cannot be read counts as a failed request.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/client.h"
#include "engine/frames.h"

namespace engine::api {

// Engine list filters: each name with the values it must match.
using Filters = std::map<std::string, std::vector<std::string>>;

// The text of the "filters" query parameter.
std::string FiltersJson(const Filters& filters);

// Pulls `image` (its own tag, else "latest") without credentials, reading the progress stream
// to its end. False when the engine refused or the stream reported an error.
bool PullImage(Client& client, const std::string& image);

struct Created {
    std::string id;     // empty when the engine refused
    std::string error;  // the engine's message then
};
// POST /containers/create, with `name` unless it is empty.
Created CreateContainer(Client& client, const std::string& name, const nlohmann::json& body);

bool StartContainer(Client& client, const std::string& id);

// Waits until the container is not running; its exit status, or nothing on an error.
std::optional<int64_t> WaitContainer(Client& client, const std::string& id);

// Whether the engine knows a container: Unknown when it gave no usable answer.
enum class Presence { Found, Missing, Unknown };

struct Inspected {
    std::optional<nlohmann::json> container;  // a JSON object when Found
    Presence presence = Presence::Unknown;
};

// GET /containers/{id}/json (an ID or an exact name, on every engine).
Inspected InspectContainer(Client& client, const std::string& id);

// POST /containers/{id}/stop, killing it after `seconds`; the reply comes once it has stopped.
bool StopContainer(Client& client, const std::string& id, int seconds);
// POST /containers/{id}/rename.
bool RenameContainer(Client& client, const std::string& id, const std::string& name);
// DELETE /containers/{id} with force and anonymous volumes.
bool RemoveContainer(Client& client, const std::string& id);

// GET /containers/json; `limit` 0 means no limit. Nothing when the request fails or the reply
// is not a JSON array.
std::optional<nlohmann::json> ListContainers(Client& client, const Filters& filters, int limit);

// GET /images/json with filters; as ListContainers.
std::optional<nlohmann::json> ListImages(Client& client, const Filters& filters);

// DELETE /images/{id}, forced; untagged parents are pruned.
bool RemoveImage(Client& client, const std::string& id);

// How a framed stream ended.
enum class StreamResult {
    Refused,  // the request failed or the engine answered with an error
    Ended,    // the stream ended between two frames
    Broken,   // cut in the middle of a frame, not framed at all, or stopped by the sink
};

// Where a followed log begins: with the next output, or with the container's first.
enum class LogsFrom { Now, Start };

// Follows the container's output (both streams) until it ends, handing each payload piece to
// `sink`.
// `on_start` runs once the engine has accepted the request.
StreamResult FollowLogs(Client& client, const std::string& id, const FrameDecoder::Sink& sink,
                        const std::function<void()>& on_start = {}, LogsFrom from = LogsFrom::Now);

// Attaches to the container's standard error as a stream (no earlier output) and reads it until
// the container ends. It blocks: run it beside the steps that start and wait for the container.
// `on_start` runs once the engine has accepted the attachment.
StreamResult AttachStderr(Client& client, const std::string& id, const FrameDecoder::Sink& sink,
                          const std::function<void()>& on_start = {});

}  // namespace engine::api
