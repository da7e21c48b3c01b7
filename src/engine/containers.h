// The function's local container: made, followed, found, listed and removed on the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace engine {

// "vx-ID-NAME-LANGUAGE": none of the three holds a dash, so the name splits back into them.
std::string ContainerName(const std::string& id, const std::string& name,
                          const std::string& language);

enum class FollowLogs { No, Yes };

struct RunSettings {
    std::string container_name;
    std::string image;
    int64_t port = 8080;
    int64_t timeout = 10;  // seconds
    int64_t cpu_count = 1;
    int64_t memory_mb = 256;
    FollowLogs follow = FollowLogs::No;
};

// The body of POST /containers/create for these settings.
nlohmann::json ContainerBody(const RunSettings& settings);

// Creates and starts the container; returns its ID. A failure ends the process.
std::string Setup(const RunSettings& settings);

// The ID of the container called `name`; empty when there is none.
std::string FindContainer(const std::string& name);

// Stops and removes the container.
void RemoveContainer(const std::string& id);

// Ends the process when a container already publishes `port`.
void CheckPort(int64_t port);

// Removes the first image matching `image`, silently.
void CleanImage(const std::string& image);

// Copies the container's output from now on to standard output and error until it ends;
// `on_first` runs once before the first output (or at the end when there is none). A refused
// stream ends the process.
void DisplayLogs(const std::string& container, const std::function<void()>& on_first);

// Whether the container exists and runs; false when the engine cannot say.
bool IsRunning(const std::string& name);

// A function container on the engine, from its name "vx-ID-NAME-LANGUAGE".
struct RunningFunction {
    int64_t number = 0;  // its place in the engine's list, from 1
    std::string id;
    std::string name;
    std::string language;
    int64_t port = 0;  // the first published port; 0 when it has none
};

struct RunningFunctions {
    size_t listed = 0;  // containers the engine listed, those of an unexpected name included
    std::vector<RunningFunction> functions;
};

// Every function container the engine lists (running ones, as the engine lists by default).
RunningFunctions ListContainers();

}  // namespace engine
