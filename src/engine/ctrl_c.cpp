#include "engine/ctrl_c.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "console/exit.h"

namespace engine {

CtrlCHandler::CtrlCHandler(std::function<void()> removal) : removal_(std::move(removal)) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked on this thread before the waiter starts, so every thread made from here on has
    // them blocked too and the signal file is their only way in. They stay blocked for the rest
    // of the process: that is how later signals are absorbed.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC);
    wake_fd_ = eventfd(0, EFD_CLOEXEC);
    if (signal_fd_ < 0 || wake_fd_ < 0) {
        if (signal_fd_ >= 0) close(signal_fd_);
        if (wake_fd_ >= 0) close(wake_fd_);
        console::PrintExitError("💬 Unable to watch for Ctrl+C");
    }
    thread_ = std::thread([this] { Wait(); });
}

CtrlCHandler::~CtrlCHandler() {
    Settle();
    const uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0) {
        // The waiter then stays in poll; joining would hang, so let it go with the process.
        thread_.detach();
    } else {
        thread_.join();
    }
    close(signal_fd_);
    close(wake_fd_);
}

void CtrlCHandler::Settle() {
    std::unique_lock lock(mutex_);
    settled_ = true;
    changed_.wait(lock, [this] { return !begun_ || finished_; });
}

void CtrlCHandler::Wait() {
    pollfd watched[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0) continue;
        if (watched[1].revents != 0) return;
        if (watched[0].revents == 0) continue;
        signalfd_siginfo info;
        if (read(signal_fd_, &info, sizeof info) != sizeof info) continue;
        {
            std::lock_guard lock(mutex_);
            if (settled_ || begun_) continue;  // absorbed
            begun_ = true;
        }
        try {
            removal_();
        } catch (const console::ExitRequest&) {
            // The removal's own failure lines are printed; the command still ends normally.
        }
        std::fflush(stdout);
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
    }
}

std::unique_ptr<CtrlCHandler> handleCtrlC(std::function<void()> removal) {
    return std::make_unique<CtrlCHandler>(std::move(removal));
}

}  // namespace engine
