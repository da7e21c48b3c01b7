// What the function runner reports back: a task that began or ended, a build whose image the
// engine pulled. Each is one change to the store, written to the data file like a request's.
#include <iostream>

#include "api/router.h"
#include "http/replies.h"
#include "store/ids.h"
#include "store/journal.h"

namespace local::api {
namespace {

void CommitOrReport(store::Store& store, const store::Changes& changes) {
    if (changes.Empty()) return;
    try {
        store::Commit(store, changes);
    } catch (const std::exception& error) {
        std::cerr << "vexa-local: " << error.what() << "\n";
    }
}

}  // namespace

void TaskStarted(store::Store& store, const std::string& taskId, std::int64_t atMs) {
    // Kept in memory only: a task under way when the server stops ends as failed anyway, so the
    // data file need not pay a sync for it.
    std::lock_guard lock(store.mutex);
    auto* task = store::FindTask(store.state, taskId);
    if (!task || task->completed) return;
    task->status = "RUNNING";
    task->startedAtMs = atMs;
}

void TaskFinished(store::Store& store, const Settings& settings,
                  const runtime::TaskOutcome& outcome) {
    std::lock_guard lock(store.mutex);
    auto* task = store::FindTask(store.state, outcome.taskId);
    if (!task || task->completed) return;  // its function was deleted meanwhile
    task->startedAtMs = outcome.startedAtMs;
    store::Changes changes;
    FinishTask(
        store.state, changes, settings.taskHistory, *task,
        {outcome.state, outcome.status, outcome.contentType, outcome.body, outcome.endedAtMs});
    CommitOrReport(store, changes);
}

void BuildFinished(store::Store& store, const runtime::BuildOutcome& outcome) {
    std::lock_guard lock(store.mutex);
    for (auto& build : store.state.builds) {
        if (build.id != outcome.buildId) continue;
        build.status = outcome.status;
        build.detail = outcome.detail;
        build.finishedAtMs = outcome.endedAtMs;
        store::Changes changes;
        store::Put(changes, build);
        CommitOrReport(store, changes);
        return;
    }
}

void FailUnfinished(store::Store& store, const Settings& settings) {
    std::lock_guard lock(store.mutex);
    const auto now = ids::NowMs();
    store::Changes changes;
    std::vector<std::string> unfinished;
    for (const auto& [functionId, tasks] : store.state.tasks.byFunction) {
        for (const auto& task : tasks) {
            if (!task.completed) unfinished.push_back(task.id);
        }
    }
    const auto body =
        replies::Error(503, "PLATFORM_STOPPED", "the platform stopped before the function answered")
            .body;
    for (const auto& id : unfinished) {
        if (auto* task = store::FindTask(store.state, id)) {
            FinishTask(store.state, changes, settings.taskHistory, *task,
                       {"FAILED", 503, "application/json", body, now});
        }
    }
    for (auto& build : store.state.builds) {
        if (build.status != "IN_PROGRESS") continue;
        build.status = "FAILED";
        build.detail = "the platform stopped before the engine held the image";
        build.finishedAtMs = now;
        store::Put(changes, build);
    }
    CommitOrReport(store, changes);
}

}  // namespace local::api
