// Ctrl+C (and the termination signal) while a function's logs are followed: the container is
// removed on a background thread, and the command waits for that before it returns.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace engine {

class CtrlCHandler {
  public:
    // From now on SIGINT and SIGTERM no longer end the process: the first one runs `removal` on
    // the handler's thread, later ones are absorbed.
    explicit CtrlCHandler(std::function<void()> removal);
    // Waits for a removal that has begun; stops the waiting thread.
    ~CtrlCHandler();
    CtrlCHandler(const CtrlCHandler&) = delete;
    CtrlCHandler& operator=(const CtrlCHandler&) = delete;

    // Once the log stream has ended: a removal that has begun is awaited, and none begins later.
    void Settle();

  private:
    void Wait();

    std::function<void()> removal_;
    int signal_fd_ = -1;
    int wake_fd_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool begun_ = false;
    bool finished_ = false;
    bool settled_ = false;
    std::thread thread_;
};

// Installs the handler; the returned handle is awaited with Settle.
std::unique_ptr<CtrlCHandler> handleCtrlC(std::function<void()> removal);

}  // namespace engine
