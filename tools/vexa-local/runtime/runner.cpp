/*
 * Runs functions in containers on a small pool of worker threads. Deploy, Run and Forget put jobs
 * on one queue; a worker takes a job, finds the function's slot, and pulls images or starts,
 * replaces or removes the container while holding that slot's mutex. A task is then sent over HTTP
 * to the container's published port, and its outcome goes to the hooks and, if somebody waits, to
 * Await through a shared flag. Stop ends the exchanges under way, joins the workers and removes
 * the remaining containers, and it has to happen before the Runner is freed.
 */
#include "runtime/runner.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>
#include <vector>

#include "runtime/outbound.h"
#include "store/ids.h"

namespace local::runtime {

// The container a function's tasks go to, and the image it was last deployed with.
struct Slot {
    // Held while the container is pulled for, started, replaced or removed, but not while the
    // function answers. Tasks of one function thus wait for a single start and then may run side
    // by side in the same container.
    std::mutex mutex;
    std::string image;
    docker_engine::Container container;
    bool gone = false;  // the function was deleted: start nothing more for it
};

// Workers and queued jobs refer to this object by plain reference, so it must stay at its address
// until the workers are joined.
struct Runner {
    docker_engine::Engine engine;   // its calls give up once `abort` is set
    docker_engine::Engine cleanup;  // the same engine for the removals after that
    // The registry address without its scheme, as image references need it.
    std::string registryHost;
    std::string registryAuth;
    Hooks hooks;
    std::atomic<bool> abort{false};

    std::mutex mutex;                  // guards what follows
    std::condition_variable queued;    // work arrived, or the runner stops
    std::condition_variable finished;  // an awaited task finished, or the runner stops
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    std::unordered_map<std::string, std::shared_ptr<Slot>> slots;
    std::unordered_map<std::string, bool> awaited;  // task → finished
    std::uint64_t started = 0;                      // containers, for their names

    // Filled by Start and emptied by Stop; an empty list tells a repeated Stop that the work is
    // done.
    std::vector<std::thread> workers;
};

namespace {

// Tasks, deployments and removals share these threads, so a slow pull takes one of the four until
// it ends.
constexpr int kWorkers = 4;
// 8388608 bytes; the error text for an oversized answer in Call states the same limit in words.
constexpr std::size_t kMaxAnswer = 8u << 20;
constexpr auto kStartLimit = std::chrono::seconds(30);

// The replace handler matters because the detail can carry engine text cut at a byte count,
// possibly in the middle of a UTF-8 character; the default handler would throw on that.
std::string ErrorBody(std::string_view code, std::string_view detail) {
    return nlohmann::json{{"message", code}, {"detail", detail}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Shapes a failure of the platform like a function's answer. The start and end times are left for
// Finish to set.
TaskOutcome PlatformError(const Work& work, std::string state, int status, std::string_view code,
                          std::string_view detail) {
    TaskOutcome outcome;
    outcome.taskId = work.taskId;
    outcome.state = std::move(state);
    outcome.status = status;
    outcome.contentType = "application/json";
    outcome.body = ErrorBody(code, detail);
    return outcome;
}

void Queue(Runner& runner, std::function<void()> job) {
    {
        std::lock_guard lock(runner.mutex);
        // A job offered after the stop is dropped. Someone awaiting its task is still released,
        // because Await also watches `stopping`.
        if (runner.stopping) return;
        runner.queue.push_back(std::move(job));
    }
    runner.queued.notify_one();
}

void Serve(Runner& runner) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(runner.mutex);
            runner.queued.wait(lock, [&] { return runner.stopping || !runner.queue.empty(); });
            // Tested before the queue, so jobs still waiting at the stop are discarded and not
            // drained.
            if (runner.stopping) return;
            job = std::move(runner.queue.front());
            runner.queue.pop_front();
        }
        // Runs with the mutex released: jobs lock it themselves, and the other workers need it to
        // fetch theirs.
        job();
    }
}

std::shared_ptr<Slot> SlotOf(Runner& runner, const std::string& functionId) {
    std::lock_guard lock(runner.mutex);
    // Creates the entry on first use. Slots are not erased when a function is deleted, so a task
    // that comes late still finds `gone` set.
    auto& slot = runner.slots[functionId];
    if (!slot) slot = std::make_shared<Slot>();
    return slot;
}

// Any HTTP answer on the port means the function's server listens; until then the engine's port
// forwarder takes the connection and closes it without one.
bool WaitUntilListening(Runner& runner, const docker_engine::Container& container) {
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    for (int attempt = 0; std::chrono::steady_clock::now() < deadline; ++attempt) {
        outbound::Request probe;
        probe.url = "http://127.0.0.1:" + std::to_string(container.port) + "/_/health";
        probe.timeoutMs = 1000;
        probe.maxBody = 64u << 10;
        probe.abort = &runner.abort;
        auto reply = outbound::Send(probe);
        if (reply.outcome == outbound::Outcome::Answered) return true;
        if (runner.abort) return false;
        // Asking the engine on attempts 19, 39 and so on, roughly once a second, ends the wait
        // early for a container that exited, without an engine call for each probe.
        if (attempt % 20 == 19 && !docker_engine::IsRunning(runner.engine, container.id)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void Discard(Runner& runner, Slot& slot) {
    if (slot.container.id.empty()) return;
    // Goes through `cleanup`, which carries no abort flag, because Stop calls this after setting
    // `abort`. The slot must be locked by the caller or, as in Stop, out of the workers' reach.
    // The slot's image name is kept, as DeployImage still needs it to remove the old image.
    docker_engine::Remove(runner.cleanup, slot.container.id);
    slot.container = {};
}

// The running container of the function for this image, started when there is none; the empty
// text, or what went wrong. Called with the slot locked.
std::string EnsureContainer(Runner& runner, Slot& slot, const Work& work) {
    // A container of another image is dropped first, so the next test sees an empty slot and goes
    // on to start the wanted one.
    if (!slot.container.id.empty() && slot.image != work.image) Discard(runner, slot);
    if (!slot.container.id.empty()) return "";
    if (!docker_engine::HasImage(runner.engine, work.image)) {
        if (auto error = docker_engine::Pull(runner.engine, work.image, runner.registryAuth);
            !error.empty()) {
            return "the image could not be pulled: " + error;
        }
    }
    docker_engine::ContainerSpec spec;
    {
        // Taken while the slot is already locked, so the order is slot first, runner second. The
        // process number and the counter keep names apart: process 4242 starting its third
        // container, for function "f1", gives "vexa-local-4242-f1-3".
        std::lock_guard lock(runner.mutex);
        spec.name = "vexa-local-" + std::to_string(getpid()) + "-" + work.functionId + "-" +
                    std::to_string(++runner.started);
    }
    spec.image = work.image;
    spec.label = std::to_string(getpid());
    spec.timeoutSeconds = work.timeoutSeconds;
    // The engine refuses a CPU set naming processors the machine lacks.
    const long cpus = std::max(1L, static_cast<long>(std::thread::hardware_concurrency()));
    spec.cpuCount = std::clamp<long>(work.cpuCount, 1, cpus);
    spec.memoryMb = work.memoryMb;
    docker_engine::Container container;
    if (auto error = docker_engine::Run(runner.engine, spec, container); !error.empty()) {
        return "the function's container could not start: " + error;
    }
    // Recorded before the wait so that Discard can find and remove the container if it does not
    // come up.
    slot.container = container;
    slot.image = work.image;
    if (!WaitUntilListening(runner, container)) {
        Discard(runner, slot);
        return "the function did not start listening on its port";
    }
    return "";
}

std::string TargetOf(const Work& work) {
    // The query came in a request line, but it is passed on only in its plainest spelling.
    if (work.query.empty()) return "/";
    // The percent sign is among the kept characters, so an escape already present stays as it is:
    // "a=%20" does not turn into "a=%2520", while a raw double quote becomes "%22".
    return "/?" + outbound::PercentEncode(work.query, "!$&'()*+,;=:@/?%");
}

// Sends the task without holding a lock and maps the transport result to an outcome. `refused`
// tells RunTask that nothing of the request was sent, which is what makes a second try possible
// without running the task twice.
TaskOutcome Call(Runner& runner, const Work& work, int port, bool& refused) {
    outbound::Request request;
    request.method = work.method;
    request.url = "http://127.0.0.1:" + std::to_string(port) + TargetOf(work);
    request.body = work.body;
    request.sendBody = work.method != "GET" && work.method != "HEAD";
    if (!work.contentType.empty()) request.headers.push_back("Content-Type: " + work.contentType);
    request.timeoutMs = static_cast<long>(work.timeoutSeconds) * 1000;
    request.maxBody = kMaxAnswer;
    request.abort = &runner.abort;
    auto reply = outbound::Send(request);
    refused = reply.outcome == outbound::Outcome::Refused;
    switch (reply.outcome) {
        case outbound::Outcome::Answered: {
            // An error status chosen by the function itself, such as 500, is still a completed
            // task; numbers outside 200 to 599 are replaced by a 502.
            if (reply.status < 200 || reply.status > 599) {
                return PlatformError(
                    work, "FAILED", 502, "FUNCTION_BAD_STATUS",
                    "the function answered with status " + std::to_string(reply.status));
            }
            TaskOutcome outcome;
            outcome.taskId = work.taskId;
            outcome.state = "COMPLETED";
            outcome.status = static_cast<int>(reply.status);
            outcome.contentType = reply.contentType;
            outcome.body = std::move(reply.body);
            return outcome;
        }
        case outbound::Outcome::TimedOut:
            return PlatformError(work, "TIMEOUT", 504, "FUNCTION_TIMEOUT",
                                 "the function did not answer within its time limit of " +
                                     std::to_string(work.timeoutSeconds) + " s");
        case outbound::Outcome::TooLarge:
            return PlatformError(work, "FAILED", 502, "FUNCTION_ANSWER_TOO_LARGE",
                                 "the function's answer is over 8 MiB");
        case outbound::Outcome::Aborted:
            return PlatformError(work, "FAILED", 503, "PLATFORM_STOPPED",
                                 "the platform stopped before the function answered");
        case outbound::Outcome::Refused:
        case outbound::Outcome::Failed:
            break;
    }
    return PlatformError(work, "FAILED", 502, "FUNCTION_UNREACHABLE",
                         "the function's container did not answer: " + reply.error);
}

void Finish(Runner& runner, const Work& work, TaskOutcome outcome, std::int64_t startedAtMs) {
    outcome.startedAtMs = startedAtMs;
    outcome.endedAtMs = ids::NowMs();
    // The hook runs before the flag is set, so whoever Await releases with true can count on
    // taskDone having returned.
    if (runner.hooks.taskDone) runner.hooks.taskDone(outcome);
    if (!work.awaited) return;
    {
        std::lock_guard lock(runner.mutex);
        // Looked up and not inserted: Await erases the entry when its time runs out, and a late
        // finish must not bring it back.
        if (auto it = runner.awaited.find(work.taskId); it != runner.awaited.end())
            it->second = true;
    }
    // All waiters share this condition whatever task they wait for, so waking just one could wake
    // the wrong one.
    runner.finished.notify_all();
}

void RunTask(Runner& runner, const Work& work) {
    const auto startedAtMs = ids::NowMs();
    if (runner.hooks.taskStarted) runner.hooks.taskStarted(work.taskId, startedAtMs);
    auto slot = SlotOf(runner, work.functionId);
    // The container is not asked whether it still runs before each task: one that ended since
    // refuses the connection, so the task, which nothing received, goes to a fresh one.
    for (bool retried = false;; retried = true) {
        docker_engine::Container container;
        {
            std::lock_guard lock(slot->mutex);
            if (slot->gone) {
                return Finish(runner, work,
                              PlatformError(work, "FAILED", 410, "FUNCTION_DELETED",
                                            "the function was deleted"),
                              startedAtMs);
            }
            if (auto error = EnsureContainer(runner, *slot, work); !error.empty()) {
                return Finish(runner, work,
                              PlatformError(work, "FAILED", runner.abort ? 503 : 502,
                                            "FUNCTION_NOT_STARTED", error),
                              startedAtMs);
            }
            // Copied under the lock, since another worker may replace the slot's container once it
            // is released.
            container = slot->container;
        }
        bool refused = false;
        auto outcome = Call(runner, work, container.port, refused);
        if (outcome.state != "COMPLETED" && !runner.abort) {
            // A function past its time limit, or whose container went away, gets a fresh one.
            std::lock_guard lock(slot->mutex);
            // The comparison protects a newer container: if another worker has already replaced
            // the one this task used, there is nothing left here to discard.
            if (slot->container.id == container.id &&
                (outcome.state == "TIMEOUT" ||
                 !docker_engine::IsRunning(runner.engine, container.id))) {
                Discard(runner, *slot);
                // Going round again sets `retried`, so a task gets at most one more try. A
                // timed-out task is not repeated, because the function may have acted on it.
                if (refused && !retried) continue;
            }
        }
        return Finish(runner, work, std::move(outcome), startedAtMs);
    }
}

void DeployImage(Runner& runner, const std::string& functionId, const std::string& buildId,
                 const std::string& image) {
    auto slot = SlotOf(runner, functionId);
    BuildOutcome outcome{buildId, "SUCCESS", "", 0};
    {
        std::lock_guard lock(slot->mutex);
        // Pulled before anything is taken away, so a failed deployment leaves the old container
        // and image in use.
        if (auto error = docker_engine::Pull(runner.engine, image, runner.registryAuth);
            !error.empty()) {
            outcome.status = "FAILED";
            outcome.detail = "the image could not be pulled: " + error;
        } else if (slot->image != image) {
            // The next task starts the new image; the old one is of no more use.
            Discard(runner, *slot);
            if (!slot->image.empty()) docker_engine::RemoveImage(runner.engine, slot->image);
            slot->image = image;
        }
    }
    outcome.endedAtMs = ids::NowMs();
    if (runner.hooks.buildDone) runner.hooks.buildDone(outcome);
}

void RemoveFunction(Runner& runner, const std::string& functionId, const std::string& image) {
    auto slot = SlotOf(runner, functionId);
    std::lock_guard lock(slot->mutex);
    // Set under the slot's lock, so a task that waited for the lock sees it and ends with 410
    // instead of starting a container again.
    slot->gone = true;
    Discard(runner, *slot);
    // The two names may be equal; the second removal then gets a 404, which RemoveImage takes as
    // success.
    for (const auto& name : {slot->image, image}) {
        if (!name.empty()) docker_engine::RemoveImage(runner.engine, name);
    }
}

// The deleter of the pointer Start returns. Joining comes first, since the workers use the Runner
// until they end.
void Destroy(Runner* runner) {
    if (!runner) return;
    Stop(*runner);
    delete runner;
}

}  // namespace

std::unique_ptr<Runner, void (*)(Runner*)> Start(docker_engine::Engine engine,
                                                 const std::string& registryBackend,
                                                 std::string registryAuth, Hooks hooks) {
    std::unique_ptr<Runner, void (*)(Runner*)> runner(new Runner, Destroy);
    runner->engine = engine;
    // Points into the Runner itself, so setting that one flag reaches each engine call made
    // through this copy.
    runner->engine.abort = &runner->abort;
    runner->cleanup = std::move(engine);
    runner->cleanup.abort = nullptr;
    auto scheme = registryBackend.find("://");
    runner->registryHost =
        scheme == std::string::npos ? registryBackend : registryBackend.substr(scheme + 3);
    runner->registryAuth = std::move(registryAuth);
    runner->hooks = std::move(hooks);
    outbound::InitOnce();
    // Started last, because workers read the engine, registry and hook fields without a lock and
    // these must be complete by then.
    for (int i = 0; i < kWorkers; ++i) {
        runner->workers.emplace_back([r = runner.get()] { Serve(*r); });
    }
    return runner;
}

void Stop(Runner& runner) {
    {
        std::lock_guard lock(runner.mutex);
        // Lets Stop be called directly and then once more by Destroy.
        if (runner.stopping && runner.workers.empty()) return;
        runner.stopping = true;
    }
    runner.abort = true;
    runner.queued.notify_all();
    runner.finished.notify_all();
    // Joined without holding the mutex, which workers need to leave Serve and to finish their
    // current job.
    for (auto& worker : runner.workers) worker.join();
    runner.workers.clear();
    std::lock_guard lock(runner.mutex);
    for (auto& [functionId, slot] : runner.slots) {
        // Here the runner's mutex is taken before a slot's, the reverse of EnsureContainer. With
        // workers still alive the two orders could deadlock, so the join must stay ahead of this
        // loop.
        std::lock_guard slotLock(slot->mutex);
        Discard(runner, *slot);
    }
}

std::string ImageOf(const Runner& runner, const std::string& functionId, const std::string& tag) {
    return runner.registryHost + "/" + functionId + ":" + tag;
}

void Deploy(Runner& runner, const std::string& functionId, const std::string& buildId,
            const std::string& image) {
    // The names are copied into the job because it runs after this call has returned.
    Queue(runner, [&runner, functionId, buildId, image] {
        DeployImage(runner, functionId, buildId, image);
    });
}

void Run(Runner& runner, Work work) {
    if (work.awaited) {
        std::lock_guard lock(runner.mutex);
        // Registered before the job is queued; otherwise a quick worker could finish the task
        // before its entry exists, and the result would go unnoticed.
        runner.awaited[work.taskId] = false;
    }
    Queue(runner, [&runner, work = std::move(work)] { RunTask(runner, work); });
}

void Forget(Runner& runner, const std::string& functionId, const std::string& image) {
    Queue(runner, [&runner, functionId, image] { RemoveFunction(runner, functionId, image); });
}

bool Await(Runner& runner, const std::string& taskId, std::chrono::milliseconds limit) {
    std::unique_lock lock(runner.mutex);
    // The wait also ends when the runner stops or the task has no entry, so a true result here
    // does not yet mean that the task finished.
    const bool finished = runner.finished.wait_for(lock, limit, [&] {
        auto it = runner.awaited.find(taskId);
        return runner.stopping || it == runner.awaited.end() || it->second;
    });
    auto it = runner.awaited.find(taskId);
    const bool done = finished && it != runner.awaited.end() && it->second;
    // The entry is used up whatever the result, so a second Await for the same task returns false
    // at once.
    if (it != runner.awaited.end()) runner.awaited.erase(it);
    return done;
}

}  // namespace local::runtime
