// Putting a new version of the function in place of the running one, on the same port, and
// following the output of whichever version runs.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "engine/containers.h"

namespace engine {

struct Swapped {
    std::string id;     // the new container; empty when it could not be started
    std::string error;  // the engine's reason then
};

// Removes the container called settings.container_name, when there is one, then creates and
// starts a container of settings.image under that name on the same port.
Swapped ReplaceContainer(const RunSettings& settings);

// The ID of the image `reference` names now; empty when there is none.
std::string ImageId(const std::string& reference);

// Removes the image `id`; the result is of no interest (an image still in use stays).
void RemoveImageById(const std::string& id);

// Shows the output of one container after another in the same two streams: the logs of the
// container given to Follow, from its start, until the next one is given. `on_first` runs once,
// before the first output.
class LogRelay {
  public:
    explicit LogRelay(std::function<void()> on_first);
    // Waits until the followed container's stream has ended (remove the container first).
    ~LogRelay();
    LogRelay(const LogRelay&) = delete;
    LogRelay& operator=(const LogRelay&) = delete;

    void Follow(const std::string& id);

  private:
    void Run();

    std::function<void()> on_first_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string next_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace engine
