// The function's local container: made, followed, found, listed and removed on the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/client.h"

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

// Creates and starts the container; returns its ID. A failure ends the process with the
// engine's own reason under the usual line.
std::string Setup(const RunSettings& settings);

// What an engine that cannot be asked means to the caller: a failure, or as if no container ran
// (deleting a function needs no engine).
enum class EngineNeeded { Yes, No };

// The steps of removing a container by name, each told to the caller as it is reached.
enum class Removal { NoneFound, Stopping, Stopped };

// Stops and removes the container called `name`, telling `report` NoneFound, or Stopping before
// and Stopped after the removal; true when there was one. An engine that cannot be asked ends
// the process when it is needed.
bool StopContainer(const std::string& name, EngineNeeded needed,
                   const std::function<void(Removal)>& report);

// Ends the process when a container already publishes `port`. An engine that cannot say lets
// the start go on: the start itself then fails with the engine's reason.
void CheckPort(int64_t port);

// Whether one of the listed containers publishes `port` (the engine's "Ports" entries).
bool PublishesPort(const nlohmann::json& containers, int64_t port);

// Removes the first image matching `image`, silently.
void CleanImage(const std::string& image);

// Copies the container's output from now on to standard output and error until it ends;
// `on_first` runs once before the first output (or at the end when there is none). A refused
// stream ends the process: an engine that could not be asked says so, one that does not know the
// container asks whether it runs.
void DisplayLogs(const std::string& container, const std::function<void()>& on_first);

struct RunningCheck {
    bool running = false;
    std::optional<Unasked> unasked;  // set when the engine could not say
};

// Whether the container exists and runs.
RunningCheck IsRunning(const std::string& name);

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
    std::optional<Unasked> unasked;  // set when the engine gave no list
};

// Every function container the engine lists (running ones, as the engine lists by default).
RunningFunctions ListContainers();

}  // namespace engine
