#pragma once
// Runs deployed functions in the Docker engine, as the platform does: a function's image is
// pulled from the registry when it is registered, and its tasks go to one container per function,
// started on first use with the function's time limit, CPUs and memory and reached only through
// a port published on 127.0.0.1. The work happens on a few threads of its own; what comes of it
// goes back to the store through the hooks, never while a request holds the store.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/docker_engine.h"

namespace local::runtime {

struct TaskOutcome {
    std::string taskId;
    std::string state;  // COMPLETED (the function answered), TIMEOUT or FAILED
    int status = 0;     // the function's status, or the platform's when it did not answer
    std::string contentType;
    std::string body;
    std::int64_t startedAtMs = 0;
    std::int64_t endedAtMs = 0;
};

struct BuildOutcome {
    std::string buildId;
    std::string status;  // SUCCESS or FAILED
    std::string detail;
    std::int64_t endedAtMs = 0;
};

struct Hooks {
    std::function<void(const std::string& taskId, std::int64_t startedAtMs)> taskStarted;
    std::function<void(const TaskOutcome&)> taskDone;
    std::function<void(const BuildOutcome&)> buildDone;
};

// One task as the function receives it.
struct Work {
    std::string taskId;
    std::string functionId;
    std::string image;
    std::int64_t timeoutSeconds = 10;
    std::int64_t cpuCount = 1;
    std::int64_t memoryMb = 256;
    std::string method = "POST";
    std::string query;  // without "?"
    std::string contentType;
    std::string body;
    bool awaited = false;  // a caller will Await it
};

struct Runner;

// `registryAuth` is the engine's X-Registry-Auth value for pulls from the registry (empty: none).
std::unique_ptr<Runner, void (*)(Runner*)> Start(docker_engine::Engine engine,
                                                 const std::string& registryBackend,
                                                 std::string registryAuth, Hooks hooks);
// Stops taking work, gives up what runs (its tasks stay unfinished) and removes every container
// it started. Also done when the runner is destroyed.
void Stop(Runner& runner);

// The engine's name for the function's image of that tag in the registry.
std::string ImageOf(const Runner& runner, const std::string& functionId, const std::string& tag);

// Each only queues the work: they are called while a request holds the store.
void Deploy(Runner& runner, const std::string& functionId, const std::string& buildId,
            const std::string& image);
void Run(Runner& runner, Work work);
void Forget(Runner& runner, const std::string& functionId, const std::string& image);

// Waits until the task, queued with `awaited`, has finished; false when the time ran out.
bool Await(Runner& runner, const std::string& taskId, std::chrono::milliseconds limit);

}  // namespace local::runtime
