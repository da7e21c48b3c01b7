#include "commands/function_watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "commands/build_copy.h"
#include "commands/build_failure.h"
#include "commands/build_steps.h"
#include "commands/listings.h"
#include "console/exit.h"
#include "console/output.h"
#include "console/visible.h"
#include "engine/build_interrupt.h"
#include "engine/builder.h"
#include "engine/container_swap.h"
#include "engine/containers.h"
#include "templates/build_folder.h"
#include "templates/folder_watch.h"

namespace commands {
namespace {

using Clock = std::chrono::steady_clock;

// An editor's save, a `git checkout` or a formatter run is a burst of events: the cycle starts
// once the folder has been quiet this long.
constexpr auto kQuietPeriod = std::chrono::milliseconds(300);

// SIGINT, SIGTERM and SIGHUP as a descriptor to poll. Blocked from here on in this thread and
// in every thread made later, which is why this is made before any of them. A closed terminal
// ends the watch as Ctrl+C does, so that no container is left publishing its port; one that
// whoever started the program set to be ignored (nohup) stays ignored.
class SignalWatch {
  public:
    SignalWatch() {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        // Blocked, an ignored signal would still be queued for the descriptor: it is left out.
        struct sigaction hang_up {};
        if (sigaction(SIGHUP, nullptr, &hang_up) != 0 || hang_up.sa_handler != SIG_IGN) {
            sigaddset(&signals, SIGHUP);
        }
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
        if (fd_ < 0) console::PrintExitError("💬 Unable to watch for Ctrl+C");
    }
    ~SignalWatch() { close(fd_); }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    int Fd() const { return fd_; }
    // The signal that came, or 0.
    int Take() const {
        signalfd_siginfo info;
        return read(fd_, &info, sizeof info) == sizeof info ? static_cast<int>(info.ssi_signo) : 0;
    }

  private:
    int fd_ = -1;
};

// One build and swap on a thread of its own, so that the folder and Ctrl+C stay watched meanwhile;
// its end is signalled on an event descriptor.
class Cycle {
  public:
    Cycle(const engine::RunSettings& run, const std::string& language, const std::string& folder,
          engine::LogRelay* relay)
        : done_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        thread_ = std::thread([=, this] {
            try {
                BuildAndSwap(run, language, folder, relay);
            } catch (const console::ExitRequest&) {
                // A copy that failed has said so; a build stopped by Ctrl+C needs no words.
            } catch (const std::exception& error) {
                // The running version stays and the next change tries again.
                std::fflush(stdout);
                std::fprintf(stderr, "%s\n", error.what());
            }
            const uint64_t one = 1;
            if (write(done_fd_, &one, sizeof one) < 0) std::perror("eventfd");
        });
    }
    ~Cycle() {
        thread_.join();
        close(done_fd_);
    }
    Cycle(const Cycle&) = delete;
    Cycle& operator=(const Cycle&) = delete;

    int Fd() const { return done_fd_; }

  private:
    static void BuildAndSwap(const engine::RunSettings& run, const std::string& language,
                             const std::string& folder, engine::LogRelay* relay) {
        console::Println("🔄 Change detected, rebuilding...");
        std::fflush(stdout);
        templates::BuildFolder build_dir;
        CopyBuildSources(language, folder, build_dir.Path());
        const std::string previous = engine::ImageId(run.image);
        const engine::BuildOutcome outcome = NormalBuild(run.image, build_dir.Path());
        build_dir.Remove();
        if (!outcome.success) {
            // The running version stays; the failure reads as it does for `function start`.
            OutputBuildErrors(outcome.log);
            console::Println("👀 The running version stays; watching for the next change...");
            std::fflush(stdout);
            return;
        }
        const engine::Swapped swapped = engine::ReplaceContainer(run);
        if (swapped.id.empty()) {
            console::Println("😲 Error running container, please check parameters! " +
                             swapped.error);
            std::fflush(stdout);
            return;
        }
        if (relay != nullptr) relay->Follow(swapped.id);
        console::Println("🔁 New version running → http://localhost:" + std::to_string(run.port));
        std::fflush(stdout);
        // The version it replaced lost its tag to the new build; nothing uses it any more.
        if (previous != engine::ImageId(run.image)) engine::RemoveImageById(previous);
    }

    int done_fd_;
    std::thread thread_;
};

int MillisecondsUntil(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left) + 1;
}

}  // namespace

void WatchFunction(const engine::RunSettings& run, const std::string& language,
                   const std::string& folder) {
    const SignalWatch signals;
    templates::FolderWatch watch(folder);
    // Started once the signals are taken: from here on every way out removes it.
    engine::RunSettings first = run;
    first.follow = engine::FollowLogs::No;  // followed by the relay, across versions
    const std::string id = engine::Setup(first);
    console::Println("🔗 Running → http://localhost:" + std::to_string(run.port));
    std::unique_ptr<engine::LogRelay> relay;
    if (run.follow == engine::FollowLogs::Yes) {
        relay = std::make_unique<engine::LogRelay>([] {
            console::Println("📝 Logs → will appear here 👇");
            std::fflush(stdout);
        });
        relay->Follow(id);
    }
    console::Println("👀 Watching for changes... (Ctrl+C to stop)");
    std::fflush(stdout);

    std::unique_ptr<Cycle> cycle;
    std::optional<Clock::time_point> deadline;  // of the quiet period after the last change
    bool gone = false;
    for (;;) {
        pollfd watched[3] = {{signals.Fd(), POLLIN, 0},
                             {watch.Fd(), POLLIN, 0},
                             {cycle ? cycle->Fd() : -1, POLLIN, 0}};
        // While a build runs, changes only move the deadline: the next cycle waits for it.
        const int timeout = cycle ? -1 : MillisecondsUntil(deadline);
        if (poll(watched, 3, timeout) < 0) continue;
        if (watched[0].revents != 0) {
            const int signal = signals.Take();
            if (signal == 0) continue;
            std::fputs("\n💬 Detect CTR+C!\n", stdout);
            std::fflush(stdout);
            if (cycle) {
                engine::StopBuild(signal);
                cycle.reset();
            }
            break;
        }
        if (watched[1].revents != 0) {
            const templates::Seen seen = watch.ReadEvents();
            if (seen == templates::Seen::FolderGone) gone = true;
            if (seen == templates::Seen::Change) deadline = Clock::now() + kQuietPeriod;
        }
        if (watched[2].revents != 0) cycle.reset();
        // A folder that moved without a word (a parent that could not be watched) is found
        // before anything is built from the path.
        if (!gone && !cycle && deadline && Clock::now() >= *deadline && !watch.StillThere()) {
            gone = true;
        }
        if (gone) {
            // The folder at that path is no longer the one watched: following the moved copy
            // would run what the user no longer sees there.
            console::Println("🚚 The function folder was moved or deleted, watching ends → " +
                             console::Visible(folder));
            std::fflush(stdout);
            if (cycle) {
                engine::StopBuild(SIGTERM);
                cycle.reset();
            }
            break;
        }
        if (!cycle && deadline && Clock::now() >= *deadline) {
            deadline.reset();
            cycle = std::make_unique<Cycle>(run, language, folder, relay.get());
        }
    }
    try {
        engine::StopContainer(run.container_name, engine::EngineNeeded::Yes, ShowRemoval);
    } catch (const console::ExitRequest&) {
        // The removal's own failure lines are printed; the command still ends normally.
    }
    relay.reset();
    engine::StopBuilder();
    if (gone) console::Exit(1);
}

}  // namespace commands
